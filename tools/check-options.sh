#!/bin/sh
# check-options.sh TOOL: TOOL --help prints its usage on standard output, exits 0 and writes no
# file; TOOL --no-such-option exits 2 with its usage on standard error.
set -u
tool=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
out=$("$tool" --help 2>/dev/null) || { echo "--help exited $?"; exit 1; }
case $out in usage:*) ;; *) echo "--help printed no usage: $out"; exit 1 ;; esac
[ -z "$(ls -A)" ] || { echo "--help wrote: $(ls -A)"; exit 1; }
"$tool" --no-such-option >/dev/null 2>err </dev/null
rc=$?
[ "$rc" -eq 2 ] || { echo "an unknown option exited $rc"; exit 1; }
grep -q "unknown option --no-such-option" err || { echo "no error for the unknown option"; exit 1; }
grep -q "usage:" err || { echo "no usage with the error"; exit 1; }
