#!/usr/bin/env bash
# Programs signed (Authenticode) by kestrove-publish work as before under Wine:
#   pack     1.0.0 packed with --sign-with osslsigncode: every program and library in
#            the package verifies with the run's certificate authority, and the
#            package matches its manifest
#   setup    a copy of Kestrove.exe signed with sign-file verifies and, as a quiet
#            setup against nginx on 127.0.0.1, installs 1.0.0's signed files
#   launcher 1.0.1 carries a signed launcher.exe of generation 5 (fake_launcher.exe),
#            asked its generation as signed; the installed launcher puts it in place
#            and hands over to it
# osslsigncode runs on Linux, so the native build's kestrove-publish packs and signs
# (NATIVE_TOOL); openssl makes the certificate authority and the code-signing
# certificate for the run. Wine gets a prefix of its own.
#   signed_setup.sh BUILD_DIR SOURCE_DIR NATIVE_TOOL
# Exits with 77 (skipped) when the native tool, osslsigncode or openssl is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tool=$3
for program in osslsigncode openssl unzip; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed (scripts/deps installs it)"
    exit 77
  fi
done
if [ ! -x "$tool" ]; then
  echo "skipped: no native kestrove-publish at $tool (build the native preset first)"
  exit 77
fi
. "$source/scripts/lib/serve-tree.sh"
. "$source/tests/server/checks.sh"
. "$source/tests/e2e/judged.sh"

bin=$build/bin
work=$(mktemp -d /tmp/kestrove-signed-setup.XXXXXX)
chmod 755 "$work"
root=$work/root
tree=$work/tree
log=$root/data/logs/launcher.log
answer=$tree/api/v1/updates/windows-x64/stable.json
use_wine_prefix "$work/wine" "$build"
mkdir -p "$HOME" "$WINEPREFIX"
judged_init "$work/judged"
judged_show_since "the launcher log" log
judged_show_file "nginx: requests" "$work/nginx/access.log"
judged_show_file "nginx: errors" "$work/nginx/error.log"
judged_show_file "what Wine printed" "$work/wine.txt"
judged_cleanup='stop_nginx "$work/nginx"; wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"'
trap judged_on_exit EXIT
mark log "$log"

same() { cmp -s "$1" "$2" && echo yes || echo no; }
# verifies FILE: whether osslsigncode accepts its signature with the run's authority alone.
verifies() {
  osslsigncode verify -CAfile "$work/ca/ca.pem" -in "$1" > "$work/verify.txt" 2>&1 && echo yes ||
    { sed 's/^/      /' "$work/verify.txt"; echo no; }
}

# The certificate authority and its code-signing certificate, in a PKCS#12 file whose
# password osslsigncode reads from a file (so it is on no command line).
mkdir -p "$work/ca"
head -c 24 /dev/urandom | base64 > "$work/ca/password.txt"
"$source/tests/support/code-signing-ca" "$work/ca"
sign_with="osslsigncode sign -pkcs12 $work/ca/signer.p12 -readpass $work/ca/password.txt -n Kestrove -in {in} -out {out}"

# release VERSION SEQUENCE [PACK OPTIONS]: the stand-in app as kestrove.exe, a library
# in a folder, and whatever the caller put in releases/VERSION, packed and signed.
release() {
  local version=$1 sequence=$2 folder=$work/releases/$1
  shift 2
  mkdir -p "$folder/lib dir"
  cp "$bin/stand_in_app.exe" "$folder/kestrove.exe"
  cp "$source/launcher/res/kestrove.ico" "$folder/kestrove.ico"
  cp "$bin/planted.dll" "$folder/lib dir/helper.dll"
  printf 'up-exit 0\r\n' > "$folder/stand-in.txt"
  judged_run "pack $version" "$tool" pack --version "$version" --channel stable --sequence "$sequence" \
    --key "$source/keys/dev/main.key" --name main --tree "$tree" --sign-with "$sign_with" "$@" "$folder" \
    > "$work/pack-$version.txt" 2>&1 || { echo "FAIL: pack $version:"; cat "$work/pack-$version.txt"; exit 1; }
  rm -rf "$work/unpacked-$version"
  unzip -q "$(package_path "$version")" -d "$work/unpacked-$version"
}

echo "-- pack"
release 1.0.0 1
check "the pack signed the program and the library" yes \
  "$(grep -q '^signed 2 files with osslsigncode (copies: the release folder is unchanged)$' "$work/pack-1.0.0.txt" &&
     echo yes || echo no)"
check "the release folder's program is as it was" yes "$(same "$bin/stand_in_app.exe" "$work/releases/1.0.0/kestrove.exe")"
check "kestrove.exe in the package verifies" yes "$(verifies "$work/unpacked-1.0.0/kestrove.exe")"
check "the library in the package verifies" yes "$(verifies "$work/unpacked-1.0.0/lib dir/helper.dll")"
check "the program as it was does not" no "$(verifies "$bin/stand_in_app.exe" 2>/dev/null | tail -1)"
check "the package matches its manifest" \
  "$(printf 'stable: 1.0.0 (sequence 1), kestrove-1.0.0-full.zip matches\nkestrove-1.0.0-files.json matches it entry by entry\nrollout: 100%% (not set)')" \
  "$("$tool" verify-tree --channel stable "$tree" 2>&1)"

port=$(free_port)
server=http://127.0.0.1:$port
"$tool" serve-config --port "$port" --out "$work/nginx.conf" "$tree"
start_nginx "$work/nginx.conf" "$work/nginx"

echo "-- setup"
mkdir -p "$work/setup"
cp "$bin/Kestrove.exe" "$work/setup/Kestrove.exe"
check "sign-file" "signed $work/setup/Kestrove.exe" \
  "$("$tool" sign-file --sign-with "$sign_with" "$work/setup/Kestrove.exe" 2>&1)"
check "the signed setup program verifies" yes "$(verifies "$work/setup/Kestrove.exe")"
check "it is not the unsigned program" no "$(same "$bin/Kestrove.exe" "$work/setup/Kestrove.exe")"
start_wine_prefix "$build"
code=0
judged_run "quiet setup" timeout -k 5 180 wine "$work/setup/Kestrove.exe" --quiet --choose "" \
  --root "$(windows_path "$root")" --server "$server" </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "setup exit code" 0 "$code"
check "installed" yes "$(log_messages | grep -q '^installed 1\.0\.0 from stable$' && echo yes || echo no)"
check "current" '"1.0.0"' "$(state current)"
check "the installed launcher is the signed setup program" yes "$(same "$work/setup/Kestrove.exe" "$root/Kestrove.exe")"
check "the installed app is the package's signed program" yes \
  "$(same "$work/unpacked-1.0.0/kestrove.exe" "$root/app-1.0.0/kestrove.exe")"
check "the installed library is the package's signed one" yes \
  "$(same "$work/unpacked-1.0.0/lib dir/helper.dll" "$root/app-1.0.0/lib dir/helper.dll")"

echo "-- launcher"
# fake_launcher answers --generation from the file named after itself + ".answer", or,
# for the pack's signed copy in a scratch folder, the one the variable names.
mkdir -p "$work/releases/1.0.1"
cp "$bin/fake_launcher.exe" "$work/releases/1.0.1/launcher.exe"
printf 'print=kestrove-launcher 5\r\n' > "$work/releases/1.0.1/launcher.exe.answer"
KESTROVE_FAKE_LAUNCHER_ANSWER=$(windows_path "$work/releases/1.0.1/launcher.exe.answer") \
  release 1.0.1 2 --launcher-generation 5
check "the pack signed three files" yes "$(grep -q '^signed 3 files with osslsigncode' "$work/pack-1.0.1.txt" && echo yes || echo no)"
check "the signed launcher answered its generation" yes \
  "$(grep -q '^launcher.exe answers generation 5$' "$work/pack-1.0.1.txt" && echo yes || echo no)"
check "the packed launcher verifies" yes "$(verifies "$work/unpacked-1.0.1/launcher.exe")"
mkdir -p "$root/packages"
cp "$(package_path 1.0.1)" "$root/packages/"
cp "$answer" "$root/packages/stable.json"
mark log "$log"
code=0
judged_run launcher timeout -k 5 120 wine "$root/Kestrove.exe" --root "$(windows_path "$root")" --server "$server" \
  </dev/null >/dev/null 2>>"$work/wine.txt" || code=$?
check "launcher exit code" 0 "$code"
check "handed over" yes \
  "$(log_messages | grep -A5 '^installed waiting update 1\.0\.1 (stable)$' | grep -q '^a newer launcher is in place: handing over$' &&
     echo yes || echo no)"
check "the signed launcher of generation 5 is in place" yes \
  "$(same "$work/unpacked-1.0.1/launcher.exe" "$root/Kestrove.exe")"
check "the launcher in place verifies" yes "$(verifies "$root/Kestrove.exe")"
check "the signed setup program is kept aside" yes "$(same "$work/setup/Kestrove.exe" "$root/Kestrove.exe.old")"
for _ in $(seq 1 600); do [ -s "$root/Kestrove.exe.ran" ] && break; sleep 0.1; done
check "the new launcher was started with the root" "--root $(windows_path "$root")" \
  "$(tr -d '\r' < "$root/Kestrove.exe.ran" 2>/dev/null | head -2 | tr '\n' ' ' | sed 's/ $//')"
check "current" '"1.0.1"' "$(state current)"

[ "$failures" -eq 0 ]
