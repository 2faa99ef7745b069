# shellcheck shell=bash
# A Debian root for the package tests, made once with mmdebstrap from Debian's archive as the
# machine's apt reaches it, kept as a tarball in the cache (FLAREPIN_CACHE, else
# ~/.cache/flarepin) and unpacked anew for each run. Needs scripts/archive.sh and say().

# unpacked_root <name> <suite> <variant> <packages, comma-separated> <folder>: the root of suite,
# mmdebstrap's variant with the packages, unpacked into folder. A change of the packages or of
# the archive makes it anew.
unpacked_root() {
    local name=$1 suite=$2 variant=$3 include=$4 folder=$5
    local cache=${FLAREPIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/flarepin} sources key tarball log
    sources=$(debian_sources "$suite" "$suite-updates" "$suite-security") || return 1
    key=$(printf '%s\n%s\n%s\n' "$name" "$include" "$sources" | sha256sum | cut -c1-16)
    tarball="$cache/$name-$key.tar"
    mkdir -p "$cache"
    (
        flock 9
        if [ ! -e "$tarball" ]; then
            say "making Debian $suite with $include into $tarball (a few minutes)"
            rm -f "$cache/$name"-*.tar
            printf '%s\n' "$sources" >"$cache/$name.list"
            log=$(mktemp)
            without_stray_fds mmdebstrap --variant="$variant" --include="$include" "$suite" "$tarball.part.tar" \
                "$cache/$name.list" >"$log" 2>&1 ||
                { tail -n 30 "$log"; rm -f "$log" "$tarball.part.tar"; say "mmdebstrap failed"; exit 1; }
            rm -f "$log"
            mv "$tarball.part.tar" "$tarball"
        fi
        tar -C "$folder" -xf "$tarball"
    ) 9>"$cache/$name.lock"
}
