# shellcheck shell=sh
# How the packages are made, as Debian makes them: the source package once, on any machine, then
# each architecture's binary packages from it, unpacked afresh. Sourced by scripts/build and by
# the source package's test, so that the test checks what the script makes.

# source_tree <checkout> <folder>: the checkout's files as the source package takes them, but for
# its builds and version control, copied to <folder>/flarepin-<version>, whose path it prints.
# The modes are git's (files 0644, or 0755 where executable; folders 0755) whatever the umask of
# the clone or of this run, and the top folder's name is the package's: the source tarball is
# then the same bytes from any clone.
source_tree() {
    version=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version) || return 1
    tree="$2/flarepin-$version"
    rm -rf "$tree"
    mkdir -p "$tree"
    (cd "$1" && tar -cf - --exclude=./build --exclude=./.git .) | tar -C "$tree" -xf - || return 1
    chmod -R u+rwX,go=rX,go-w "$tree"
    echo "$tree"
}

# source_package <checkout> <folder>: dpkg-buildpackage -S on a source_tree in <folder>, which
# then holds the .dsc, the tarball and the source's .changes and .buildinfo; the log in
# <folder>/source.log. Prints the .dsc's path.
source_package() {
    tree=$(source_tree "$1" "$2") || return 1
    (cd "$tree" && dpkg-buildpackage -S -us -uc) >"$2/source.log" 2>&1 ||
        { tail -n 40 "$2/source.log" >&2; echo "dpkg-buildpackage -S failed ($2/source.log)" >&2; return 1; }
    ls "$2"/flarepin_*.dsc
}

# build_binaries <tree> <folder> <architecture> [profile]...: dpkg-buildpackage -B --host-arch
# <architecture> in <tree>, whose parent is <folder>, with the build profiles given; the log is
# appended to <folder>/build.log.
build_binaries() {
    case $3 in
        armhf) cc=arm-linux-gnueabihf-gcc ;;
        arm64) cc=aarch64-linux-gnu-gcc ;;
        *) echo "no build for $3" >&2; return 1 ;;
    esac
    profiles=$(shift 3; echo "$@" | tr ' ' ,)
    # As many jobs as DEB_BUILD_OPTIONS' parallel= says, else as the CPUs that this process may
    # run on (nproc): trixie's dpkg-buildpackage would count every CPU of the machine.
    parallel=$(printf '%s\n' "${DEB_BUILD_OPTIONS-}" | tr ' ' '\n' | sed -n 's/^parallel=\([0-9][0-9]*\)$/\1/p')
    # CC only tells dpkg-architecture that this is a cross build; the toolchain files name the
    # compilers.
    (cd "$1" && CC=$cc dpkg-buildpackage -B -us -uc -J"${parallel:-$(nproc)}" --host-arch "$3" \
        ${profiles:+-P"$profiles"}) \
        >>"$2/build.log" 2>&1 ||
        { tail -n 40 "$2/build.log" >&2; echo "dpkg-buildpackage --host-arch $3 failed ($2/build.log)" >&2; return 1; }
}

# binary_packages <.dsc> <folder> <architecture> [profile]...: the source package unpacked in
# <folder>/flarepin-<version>, and dpkg-buildpackage -B --host-arch <architecture> there with the
# build profiles given, which leaves the packages, the .changes and the .buildinfo in <folder>;
# the log in <folder>/build.log.
binary_packages() {
    mkdir -p "$2"
    # The .dsc is the one source_package made, unsigned: nothing to check.
    unpacked="$2/$(basename "$1" .dsc | tr _ -)"
    dpkg-source --no-check -x "$1" "$unpacked" >"$2/build.log" 2>&1 ||
        { cat "$2/build.log" >&2; echo "dpkg-source -x failed" >&2; return 1; }
    folder=$2 arch=$3
    shift 3
    build_binaries "$unpacked" "$folder" "$arch" "$@"
}

# packages_of_builds <checkout> <folder> <architecture> <preset>=<build folder>...: the packages
# of presets that are built already (the tests', which they have tested), made by
# dpkg-buildpackage -B on a source_tree in <folder> without compiling anything again (debian/rules
# installs from FLAREPIN_BUILT_<preset>, set for it alone); the architecture's other packages are left out by
# their build profiles. The packages, .changes and .buildinfo land in <folder>.
packages_of_builds() (
    checkout=$1 folder=$2 arch=$3
    shift 3
    rm -rf "$folder"
    mkdir -p "$folder"
    : >"$folder/build.log"
    tree=$(source_tree "$checkout" "$folder") || return 1
    # On armhf, the profile of each package whose preset is not given leaves it out.
    noarmv7=pkg.flarepin.noarmv7 noarmv6=pkg.flarepin.noarmv6
    for built in "$@"; do
        preset=${built%%=*}
        case $preset in
            armhf) noarmv7="" ;;
            armv6) noarmv6="" ;;
        esac
        export "FLAREPIN_BUILT_$preset=$(cd "${built#*=}" && pwd)" || return 1
    done
    [ "$arch" = armhf ] || noarmv7="" noarmv6=""
    # shellcheck disable=SC2086
    build_binaries "$tree" "$folder" "$arch" $noarmv7 $noarmv6
)
