#!/bin/sh
# Strips a program as dh_strip strips it in the package, so that the program the tests run is the
# package's, byte for byte: its debug information goes to a file named by its build ID, the
# program loses its symbols, .comment and .note, and gains a link to that file.
# usage: split_debug.sh <objcopy> <strip> <unstripped program> <stripped program> <debug folder>
set -eu
objcopy=$1 strip=$2 unstripped=$3 program=$4 debug=$5
id=$(readelf -n "$unstripped" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
[ -n "$id" ] || { echo "split_debug: $unstripped has no build ID" >&2; exit 1; }
file="$debug/$(echo "$id" | cut -c3-).debug"
mkdir -p "$debug"
rm -f "$file"
"$objcopy" --only-keep-debug --compress-debug-sections "$unstripped" "$file"
cp "$unstripped" "$program"
"$strip" --remove-section=.comment --remove-section=.note "$program"
"$objcopy" --add-gnu-debuglink "$file" "$program"
