#!/bin/sh
# Makes <package>-dbgsym_<version>_<arch>.ddeb beside the package, as Debian's dh_strip makes one:
# each program's debug information, named by its build ID under /usr/lib/debug/.build-id, the
# documentation a link to the package's own (whose copyright covers it), and md5sums of the
# files as installed.
# It conflicts with what the package conflicts with: the other build, which provides the
# package's name too, and whose programs these files do not describe.
# usage: dbgsym.sh <objcopy> <directory of the unstripped programs> <output directory>
#                  <package> <version> <architecture> <maintainer> <the package's Conflicts>
#                  <program>...
set -eu
objcopy=$1 debug=$2 out=$3 package=$4 version=$5 arch=$6 maintainer=$7 conflicts=$8
shift 8
# shellcheck source=installed_size.sh
. "$(dirname "$0")/installed_size.sh"
root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
umask 022
ids=""
for program in "$@"; do
    id=$(readelf -n "$debug/$program" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    [ -n "$id" ] || { echo "dbgsym: $debug/$program has no build ID" >&2; exit 1; }
    dir="$root/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)"
    mkdir -p "$dir"
    "$objcopy" --only-keep-debug --compress-debug-sections "$debug/$program" \
        "$dir/$(echo "$id" | cut -c3-).debug"
    chmod 0644 "$dir/$(echo "$id" | cut -c3-).debug"
    ids="$ids $id"
done
mkdir -p "$root/usr/share/doc" "$root/DEBIAN"
ln -s "$package" "$root/usr/share/doc/$package-dbgsym"
size=$(installed_size "$root")
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package-dbgsym
Source: flarepin
Version: $version
Auto-Built-Package: debug-symbols
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $package (= $version)
${conflicts:+Conflicts: $conflicts
}Section: debug
Priority: optional
Description: debug symbols for $package
Build-Ids:$ids
CONTROL
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}-dbgsym_${version}_${arch}.ddeb" >/dev/null
