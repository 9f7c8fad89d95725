#!/bin/sh
# Writes a manual page, gzip-compressed as Debian installs them.
#
#   sh make-man.sh VERSION TEMPLATE OUTPUT.gz [PROGRAM]
#
# @PROJECT_VERSION@ in TEMPLATE becomes VERSION. With PROGRAM, the line
# @OPTIONS@ becomes the options that `PROGRAM -h` prints, turned into roff by
# usage-to-roff.awk, so that the page cannot drift from the program.
set -e

version=$1
template=$2
output=$3
program=$4
here=$(dirname "$0")

tmp="$output.tmp"
trap 'rm -f "$tmp" "$tmp.options"' EXIT
if [ -n "$program" ]; then
    "$program" -h | awk -f "$here/usage-to-roff.awk" >"$tmp.options"
    if ! grep -q '^\.TP' "$tmp.options"; then
        echo "make-man.sh: no options found in the output of $program -h" >&2
        exit 1
    fi
else
    : >"$tmp.options"
fi
sed -e "s/@PROJECT_VERSION@/$version/g" "$template" |
    awk -v options="$tmp.options" '
        $0 == "@OPTIONS@" { while ((getline line < options) > 0) print line; next }
        { print }' >"$tmp"
gzip -9n <"$tmp" >"$output"
