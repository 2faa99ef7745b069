#!/bin/bash
# The package files as Debian 13 "trixie"'s lintian judges them (--fail-on error,warning), beside
# the host's bookworm one in check_package.sh: its tags and its view of overrides differ. It runs
# in a trixie root of the host's own architecture, made once with mmdebstrap from Debian's
# archive as the machine's apt reaches it, and kept in the cache (FLAREPIN_CACHE, else
# ~/.cache/flarepin); each run unpacks it anew and leaves nothing behind.
# Experimental tags are shown too (-E). With --pedantic, every tag counts, pedantic and
# informational ones too. Two come from overrides that the packages, built on bookworm, need for
# bookworm's lintian, and are left out: trixie's lintian notes as unused the override of the tag
# that bookworm's gives for trixie's Standards-Version (debian/source/lintian-overrides), and
# calls an alien tag the override of the one for the unit without an init.d script, which it no
# longer has (packaging/lintian-overrides). A .changes file brings the files it lists along.
# usage: lintian_trixie.sh [--pedantic] <package file or .changes>...
set -uo pipefail
options=(-E --fail-on "error,warning")
if [ "${1:-}" = --pedantic ]; then
    options=(-E --pedantic -I --fail-on "error,warning,info,pedantic")
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
say() { printf 'lintian_trixie: %s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the root is made and entered as root (mmdebstrap, chroot); run scripts/test as root"
    exit 77
fi
for file in "$@"; do
    [ -e "$file" ] || { say "$file is missing: build the package first"; exit 1; }
done
# shellcheck disable=SC1091
(FLAREPIN_TOP=$top && . "$top/scripts/lib.sh" && ensure_packages mmdebstrap) || exit 1
# shellcheck disable=SC1091
. "$top/scripts/archive.sh"
# shellcheck source=root.sh
. "$here/root.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
unpacked_root lintian-trixie trixie apt lintian "$root" || exit 1
mkdir "$root/packages"
status=0
for file in "$@"; do
    cp "$file" "$root/packages/"
    case $file in
        *.changes)
            for listed in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$file"); do
                cp "$(dirname "$file")/$listed" "$root/packages/"
            done ;;
    esac
    name=$(basename "$file")
    # The root's own /tmp: the caller's TMPDIR is no folder of the root.
    report=$(chroot "$root" env TMPDIR=/tmp lintian "${options[@]}" "/packages/$name" 2>&1)
    result=$?
    report=$(printf '%s\n' "$report" | grep -v 'running with root privileges')
    known='^I: flarepin source: unused-override newer-standards-version |^N: 0 hints overridden; 1 unused override$'
    known="$known|^E: flarepin(-armv6)?: alien-tag package-supports-alternative-init-but-no-init.d-script \[usr/share/lintian/overrides/flarepin(-armv6)?:[0-9]+\]$"
    left=$(printf '%s\n' "$report" | grep -vE "$known")
    # lintian fails where it gives a known tag alone; any other tag is in what is left.
    if [ -z "$left" ] && { [ "$result" -eq 0 ] || [ "$left" != "$report" ]; }; then
        echo "ok: trixie's lintian finds no error or warning in $name"
    else
        echo "not ok: trixie's lintian on $name:"
        printf '%s\n' "$left"
        status=1
    fi
done
exit "$status"
