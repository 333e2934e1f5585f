#!/usr/bin/env bash
# `cmake --install` into a DESTDIR: the installed tree is complete for the prefix it was
# made for, and a prefix the launch entries could not name is refused before anything is
# copied. Usage: staged_install.sh <build dir>
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$1
T=$(mktemp -d "${TMPDIR:-/tmp}/zenlark-staged.XXXXXX")
trap 'rm -rf "$T"' EXIT

DESTDIR="$T/good" cmake --install "$BUILD" --prefix /opt/zenlark-test >"$T/good.log"
python3 "$HERE/check_installed_tree.py" "$T/good" /opt/zenlark-test

mkdir -p "$T/bad"
if DESTDIR="$T/bad" cmake --install "$BUILD" --prefix "/opt/my apps" >"$T/bad.log" 2>&1; then
  echo "an install to '/opt/my apps' succeeded; launchers could not start it" >&2
  exit 1
fi
# CMake wraps its messages: compare with the line breaks folded into spaces.
tr -s ' \n' '  ' <"$T/bad.log" |
  grep -qF 'Cannot install to "/opt/my apps": the program'"'"'s path /opt/my apps/bin/zenlark holds a character' || {
  echo "the refused install did not say why:" >&2; cat "$T/bad.log" >&2; exit 1
}
left=$(find "$T/bad" -mindepth 1 | head -5)
[ -z "$left" ] || { echo "the refused install left files behind: $left" >&2; exit 1; }
echo "staged install: ok"
