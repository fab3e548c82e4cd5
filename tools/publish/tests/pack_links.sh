#!/usr/bin/env bash
# pack_links.sh BUILD_DIR SOURCE_DIR: kestrove-publish.exe under Wine over a release
# folder with links in it: to a key file outside it, to a folder outside it that holds
# files, and to a file beside the link. A Windows program under this Wine cannot make a
# link (CreateSymbolicLinkW reports success and makes nothing), so the links are Unix
# ones made here. Wine lists the folder link as a reparse point and a file link as a
# plain file that opens as its target (tests/fixtures/list_entries.cpp shows what the
# listing says). pack refuses each link with the native tool's message and publishes
# nothing, so no byte of the targets reaches the tree; sign-file refuses the link to the
# key and changes nothing. With the links gone the same folder packs.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$2
source "$source_dir/tests/server/checks.sh"
work=$(mktemp -d /tmp/kestrove-pack-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KESTROVE_BUILD_DIR=$build
wine_run() { "$source_dir/scripts/wine/wine-run" "$@" </dev/null; }
# The tool's own lines on standard error (not Wine's), with Unix line ends.
tool_said() { grep '^kestrove-publish: ' "$work/err.txt" | tr -d '\r' || true; }

release=$work/release
outside=$work/outside
tree=$work/tree
mkdir -p "$release/data" "$outside/secrets"
cp "$build/bin/stand_in_app.exe" "$release/kestrove.exe"
printf 'own data' > "$release/data/own.txt"
printf 'PRIVATE KEY 5d1e' > "$outside/main.key"
printf 'SECRET ONE 8a42' > "$outside/secrets/one.txt"
printf 'SECRET TWO 93c7' > "$outside/secrets/two.txt"
secrets=("PRIVATE KEY 5d1e" "SECRET ONE 8a42" "SECRET TWO 93c7")

# found_in_tree TEXT: how many of the tree's files, and entries of its packages, hold TEXT.
found_in_tree() {
  local file entry count=0
  [ -d "$tree" ] || { echo 0; return; }
  while IFS= read -r -d '' file; do
    case $file in
      *.zip)
        while IFS= read -r entry; do
          [ "$(unzip -p "$file" "$entry" | grep -cF "$1")" -gt 0 ] && count=$((count + 1))
        done < <(unzip -Z1 "$file") ;;
      *) grep -qF "$1" "$file" && count=$((count + 1)) ;;
    esac
  done < <(find "$tree" -type f -print0)
  echo "$count"
}

# pack_release: pack of the release folder on stable, its standard error in $work/err.txt.
pack_release() {
  wine_run "$build/bin/kestrove-publish.exe" pack --version 1.0.0 --channel stable --sequence 1 \
    --key "$(windows_path "$source_dir/keys/dev/main.key")" --name main --tree "$(windows_path "$tree")" \
    "$(windows_path "$release")" >"$work/out.txt" 2>"$work/err.txt"
}

# LINK in the release folder, and its TARGET: outside it, or (the last) beside the link.
cases=("notes.txt $outside/main.key" "data/secrets $outside/secrets" "icon.ico $release/kestrove.exe")
for one in "${cases[@]}"; do
  read -r link target <<<"$one"
  ln -s "$target" "$release/$link"
  # The set-up took effect: a Unix link, through which the target is read...
  check "$link is a Unix link to $target" "$target" "$(readlink "$release/$link")"
  check "$link reads as its target" same "$(diff -r "$release/$link" "$target" >/dev/null && echo same)"
  # ...and what Wine's listing shows a Windows program of it: what the tool judges from.
  listed=$(wine_run "$build/bin/list_entries.exe" "$(windows_path "$(dirname "$release/$link")")" 2>>"$work/wine.txt" |
    awk -F'\t' -v name="$(basename "$link")" '$1 == name')
  check "Wine lists $link, opening as its target" "\\\\?\\$(windows_path "$target")" "$(cut -f3 <<<"$listed")"
  if [ -d "$target" ]; then
    check "Wine lists the folder link $link as a reparse point" "folder reparse-point" "$(cut -f2 <<<"$listed")"
  fi

  code=0
  pack_release || code=$?
  check "pack with $link: exit code" 1 "$code"
  shown=${link//\//\\}
  check "pack with $link: the refusal" "kestrove-publish: $shown is a link; links are not packed, since one can point \
out of the release folder (put the file itself there); nothing published" "$(tool_said)"
  check "pack with $link: no tree was made" no "$([ -e "$tree" ] && echo yes || echo no)"
  for secret in "${secrets[@]}"; do
    check "pack with $link: \"$secret\" is nowhere in the tree" 0 "$(found_in_tree "$secret")"
  done
  rm "$release/$link"
  rm -rf "$tree"  # each case on its own, whatever the one before left
done

# sign-file over the link to the key: refused, the link and the key left as they were.
mkdir -p "$work/site"
ln -s "$outside/main.key" "$work/site/setup.exe"
check "site/setup.exe is a Unix link to the key" "$outside/main.key" "$(readlink "$work/site/setup.exe")"
code=0
wine_run "$build/bin/kestrove-publish.exe" sign-file \
  --sign-with "'$(windows_path "$build/bin/fake_signer.exe")' copy {in} {out}" \
  "$(windows_path "$work/site/setup.exe")" >"$work/out.txt" 2>"$work/err.txt" || code=$?
check "sign-file of a link: exit code" 1 "$code"
check "sign-file of a link: the refusal" \
  "kestrove-publish: $(windows_path "$work/site/setup.exe") is a link; sign the file itself; nothing signed" \
  "$(tool_said)"
check "sign-file of a link: the link is still one, to the key" "$outside/main.key" "$(readlink "$work/site/setup.exe")"
check "sign-file of a link: nothing else beside it" "setup.exe" "$(ls -A "$work/site")"
check "sign-file of a link: the key is unchanged" "PRIVATE KEY 5d1e" "$(cat "$outside/main.key")"

# Without the links the same folder packs, and the search of the tree sees into the package.
code=0
pack_release || code=$?
check "pack without links: exit code" 0 "$code"
check "pack without links: the package's entries" "$(printf 'data/own.txt\nkestrove.exe')" \
  "$(unzip -Z1 "$tree/api/v1/updates/windows-x64/stable/1.0.0/kestrove-1.0.0-full.zip" | sort)"
check "pack without links: the release's own data is found in the tree" 1 "$(found_in_tree "own data")"
check "the targets outside are whole" "PRIVATE KEY 5d1e SECRET ONE 8a42 SECRET TWO 93c7" \
  "$(cat "$outside/main.key") $(cat "$outside/secrets/one.txt") $(cat "$outside/secrets/two.txt")"

if [ "$failures" -ne 0 ] && [ -s "$work/wine.txt" ]; then
  echo "--- list_entries.exe's standard error:" && cat "$work/wine.txt"
fi
[ "$failures" -eq 0 ]
