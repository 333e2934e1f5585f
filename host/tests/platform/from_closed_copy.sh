#!/usr/bin/env bash
# Runs a command from copies of its files in a fresh folder that only root can enter and
# whose path holds a space, as a checkout under a home folder is (mode 0700). A script that
# hands one of these files to another user must first copy it where that user can read it;
# from here it fails even when the checkout itself is open to everyone.
#   usage: from_closed_copy.sh FILE... -- COMMAND [ARGUMENTS...]
# Each FILE is copied into the folder under its own name, keeping its mode; COMMAND and
# every ARGUMENT that names one of the FILEs are replaced by its copy. Exits with
# COMMAND's status; the folder is removed afterwards.
set -euo pipefail

closed=$(mktemp -d "${TMPDIR:-/tmp}/tolva closed.XXXXXX")
trap 'rm -rf "$closed"' EXIT
trap 'exit 130' INT TERM
chmod 700 "$closed"

declare -A copy_of=() taken=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  name=$(basename "$1")
  [ -z "${taken[$name]:-}" ] || { echo "from_closed_copy.sh: two files named $name" >&2; exit 2; }
  taken[$name]=1
  cp -p "$1" "$closed/$name"
  copy_of[$1]="$closed/$name"
  shift
done
[ $# -ge 2 ] || { echo "usage: from_closed_copy.sh FILE... -- COMMAND [ARGUMENTS...]" >&2; exit 2; }
shift

args=()
for arg in "$@"; do
  if [ -n "${copy_of[$arg]:-}" ]; then args+=("${copy_of[$arg]}"); else args+=("$arg"); fi
done
status=0
"${args[@]}" || status=$?
exit "$status"
