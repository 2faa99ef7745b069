# shellcheck shell=bash
# A Debian root for the package tests, made once with mmdebstrap from Debian's archive as the
# machine's apt reaches it, kept as a tarball in the cache (FLAREPIN_CACHE, else
# ~/.cache/flarepin) and unpacked anew for each run. Needs scripts/archive.sh and say().

# unpacked_root <name> <suite> <variant> <packages, comma-separated> <folder> [<architecture>]:
# the root of suite, mmdebstrap's variant with the packages, unpacked into folder; of another
# architecture than the host's, made through qemu-user-static in a namespace of its own
# (tests/distro/foreign). A change of the packages or of the archive makes it anew.
unpacked_root() {
    local name=$1 suite=$2 variant=$3 include=$4 folder=$5 arch=${6:-} run=()
    if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
        run=("$(dirname "${BASH_SOURCE[0]}")/../distro/foreign" "$(qemu_user "$arch")")
        name="$name-$arch"
    fi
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
            without_stray_fds "${run[@]}" mmdebstrap ${arch:+--architectures="$arch"} --variant="$variant" \
                --include="$include" "$suite" "$tarball.part.tar" \
                "$cache/$name.list" >"$log" 2>&1 ||
                { tail -n 30 "$log"; rm -f "$log" "$tarball.part.tar"; say "mmdebstrap failed"; exit 1; }
            rm -f "$log"
            mv "$tarball.part.tar" "$tarball"
        fi
        tar -C "$folder" -xf "$tarball"
    ) 9>"$cache/$name.lock"
}

# qemu_user <Debian architecture>: the name of qemu-user's program for it.
qemu_user() {
    case $1 in
        armhf | armel) echo qemu-arm ;;
        arm64) echo qemu-aarch64 ;;
        *) echo "no qemu-user for $1" >&2; return 1 ;;
    esac
}

# foreign_skip <qemu-user name>: where tests/distro/foreign cannot run that architecture's
# programs (Linux before 6.7 gives no user namespace a binfmt_misc of its own, and the host has no
# handler registered), says so and ends the test as skipped.
foreign_skip() {
    local release major minor
    release=$(uname -r)
    major=${release%%.*} minor=${release#*.}
    minor=${minor%%[!0-9]*}
    if [ "$major" -lt 6 ] || { [ "$major" -eq 6 ] && [ "${minor:-0}" -lt 7 ]; }; then
        grep -qx enabled "/proc/sys/fs/binfmt_misc/$1" 2>/dev/null && return 0
        echo "SKIPPED: Linux $release gives no user namespace a binfmt_misc of its own (6.7 and later do), and the host has no $1 handler registered"
        exit 77
    fi
}
