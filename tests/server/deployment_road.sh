# Sourced by the roads of the machine's deployment (deployment.sh, machine_deployment.sh)
# after they have set $build and $source:
#   . "$source/tests/server/deployment_road.sh" NAME
# Sources the tree server's, the checks' and the judged run's helpers; sets bin, work (a
# new /tmp/kestrove-NAME.XXXXXX), tree, server (nginx's URL), root (the user's default
# root, where Wine keeps %LOCALAPPDATA%) and log. Makes a fresh Wine prefix of its own
# (start_wine_prefix), so that the default root and the registry are the road's alone;
# defines publish_tool (kestrove-publish.exe, judged by its subcommand); publishes 1.0.0 of
# the stand-in app (up at once, then ending with 0) on stable and serves the tree with
# serve-config's nginx. The judged run shows nginx's logs, what Wine printed
# ($work/wine.txt) and the launcher log, and at the end stops nginx and the prefix's
# wineserver and removes $work.
road_name=$1
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/server/checks.sh"
. "$source/tests/e2e/judged.sh"

bin=$build/bin
work=$(mktemp -d "/tmp/kestrove-$road_name.XXXXXX")
chmod 755 "$work"
tree=$work/tree
use_wine_prefix "$work/wine" "$build"
mkdir -p "$HOME" "$WINEPREFIX"
judged_init "$work/judged"
judged_show_file "nginx: requests" "$work/nginx/access.log"
judged_show_file "nginx: errors" "$work/nginx/error.log"
judged_show_file "what Wine printed" "$work/wine.txt"
judged_cleanup='stop_nginx "$work/nginx"; wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"'
trap judged_on_exit EXIT

# A fresh prefix with its own persistent wineserver, as the road's.
start_wine_prefix "$build"

publish_tool() {
  judged_run "kestrove-publish $1" wine "$bin/kestrove-publish.exe" "$@" >"$work/tool.out" 2>>"$work/wine.txt" </dev/null
}
mkdir -p "$tree" "$work/releases/1.0.0"
cp "$bin/stand_in_app.exe" "$work/releases/1.0.0/kestrove.exe"
cp "$source/launcher/res/kestrove.ico" "$work/releases/1.0.0/kestrove.ico"
printf 'up-exit 0\r\n' > "$work/releases/1.0.0/stand-in.txt"
publish_tool pack --version 1.0.0 --channel stable --sequence 1 --key "$(windows_path "$source/keys/dev/main.key")" \
  --name main --tree "$(windows_path "$tree")" "$(windows_path "$work/releases/1.0.0")"
port=$(free_port)
server=http://127.0.0.1:$port
publish_tool serve-config --port "$port" --out "$(windows_path "$work/nginx.conf")" "$(windows_path "$tree")"
sed -i 's|^\( *root "\)Z:/|\1/|' "$work/nginx.conf"
start_nginx "$work/nginx.conf" "$work/nginx"

# The user's default root, where Wine keeps %LOCALAPPDATA%.
local_app_data=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null </dev/null | tr -d '\r')
root=$(wine winepath -u "$local_app_data" 2>/dev/null </dev/null | tr -d '\r')
root=${root%/}/Kestrove
log=$root/data/logs/launcher.log
check "the user's local application data is a folder of the prefix" yes \
  "$([[ "$root" == "$WINEPREFIX"/* ]] && [ -d "$(dirname "$root")" ] && echo yes || echo no)"
judged_show_file "the launcher log" "$log"
