# Sourced by the roads that publish releases with kestrove-publish into a tree nginx
# serves and run the real Kestrove.exe under Wine (app_stage.sh, patch_road.sh), after
# they have set $build and $source:
#   . "$source/tests/server/wine_road.sh" NAME
# Sources the tree server's, the checks' and the judged run's helpers; sets bin, work
# (a new /tmp/kestrove-NAME.XXXXXX), root, tree and log (the launcher's log in root);
# exports KESTROVE_BUILD_DIR; starts the judged run in $work/judged with the launcher's
# log shown first on failure and nginx stopped and $work removed at the end; defines wine_run (a Windows program under the build tree's Wine, its standard
# error to $work/wine.txt) and publish_tool (kestrove-publish.exe, judged by its
# subcommand). The road adds what else its failures show with judged_show_*.
road_name=$1
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/server/checks.sh"
. "$source/tests/e2e/judged.sh"

bin=$build/bin
work=$(mktemp -d "/tmp/kestrove-$road_name.XXXXXX")
chmod 755 "$work"
root=$work/root
tree=$work/tree
log=$root/data/logs/launcher.log
export KESTROVE_BUILD_DIR=$build
judged_init "$work/judged"
judged_show_since "the launcher log" log
judged_cleanup='stop_nginx "$work/nginx"; rm -rf "$work"'
trap judged_on_exit EXIT

wine_run() { "$source/scripts/wine/wine-run" "$@" </dev/null 2>>"$work/wine.txt"; }
publish_tool() { judged_run "kestrove-publish $1" wine_run "$bin/kestrove-publish.exe" "$@" >/dev/null; }
