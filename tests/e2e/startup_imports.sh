#!/usr/bin/env bash
# startup_imports.sh OBJDUMP PROGRAM: the program's import table (what the loader
# resolves before the program's first line) names only kernel32.dll and msvcrt.dll,
# which Windows always takes from its own folder.
set -euo pipefail
objdump=$1 program=$2
names=$("$objdump" -p "$program" | awk '/^The Import Tables/ { inside = 1 } /^The Delay Import Tables|^The Export Tables|^PE File Base Relocations/ { inside = 0 } inside && /DLL Name:/ { print tolower($3) }' | sort -u)
echo "imports of $(basename "$program"): $(echo $names)"
for name in $names; do
  case $name in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "FAIL: $(basename "$program") imports $name at start" >&2; exit 1 ;;
  esac
done
[ -n "$names" ] || { echo "FAIL: no import table read" >&2; exit 1; }
