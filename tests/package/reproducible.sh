#!/bin/sh
# The package and its -dbgsym package made again, from the same build: at another time, in
# another time zone and into another folder, they must be the same bytes; under a umask other
# than 022 cpack must refuse to make them. Neither names the checkout's path.
# usage: reproducible.sh <cpack> <CPackConfig.cmake> <package.deb> <package.ddeb> <checkout>
set -u
cpack=$1 config=$2 deb=$3 ddeb=$4 checkout=$5
failures=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; failures=$((failures + 1)); }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# A second apart at least, so that a time stamp taken from the clock would differ.
sleep 1
if (umask 022 && TZ=Pacific/Kiritimati "$cpack" --config "$config" -D "CPACK_OUTPUT_FILE_PREFIX=$out/again" \
    -D "CPACK_PACKAGE_DIRECTORY=$out/again" >"$out/again.log" 2>&1); then
    for file in "$deb" "$ddeb"; do
        again="$out/again/$(basename "$file")"
        if cmp -s "$file" "$again"; then
            ok "$(basename "$file") made again is the same: $(sha256sum <"$file" | cut -c1-16)"
        else
            bad "$(basename "$file") made again differs"
            ls -l "$file" "$again"
        fi
    done
else
    bad "cpack failed:"
    cat "$out/again.log"
fi

if (umask 002 && "$cpack" --config "$config" -D "CPACK_OUTPUT_FILE_PREFIX=$out/002" \
    -D "CPACK_PACKAGE_DIRECTORY=$out/002" >"$out/002.log" 2>&1); then
    bad "cpack made the packages under umask 002"
elif grep -q 'made with umask 022' "$out/002.log"; then
    ok "cpack refuses umask 002 and says why"
else
    bad "cpack failed under umask 002 without saying why:"
    cat "$out/002.log"
fi

# Neither the programs nor their debug information name the folder they were built in: the
# debug information's file names are relative to the checkout, from a compilation folder ".".
mkdir "$out/files"
dpkg-deb -x "$deb" "$out/files"
dpkg-deb -x "$ddeb" "$out/files"
named=$(grep -rlF "$checkout" "$out/files/usr/bin" | sed "s|^$out/files||")
if [ -z "$named" ]; then ok "the programs do not name the checkout's path"; else bad "these name $checkout: $named"; fi
for debug in "$out"/files/usr/lib/debug/.build-id/*/*.debug; do
    readelf --debug-dump=info --debug-dump=line "$debug" >"$out/dwarf" 2>/dev/null
    dirs=$(sed -n 's/.*DW_AT_comp_dir *: *\(([^)]*): \)\{0,1\}//p' "$out/dwarf" | sort -u | tr '\n' ' ')
    if grep -qF "$checkout" "$out/dwarf" || [ "$dirs" != ". " ]; then
        bad "$(basename "$debug"): compilation folders $dirs"
        grep -F "$checkout" "$out/dwarf" | head -n 3
    else
        ok "$(basename "$debug"): file names relative to the checkout"
    fi
done

[ "$failures" -eq 0 ]
