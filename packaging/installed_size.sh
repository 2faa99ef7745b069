# shellcheck shell=sh
# Installed-Size as dpkg-gencontrol counts it: each regular file's size rounded up to a KiB, and a
# KiB for every other entry (a folder, a link), of the tree below <root> but its DEBIAN.
installed_size() { # <root>
    (cd "$1" && find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\n') |
        awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib + 0 }'
}
