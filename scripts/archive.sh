# shellcheck shell=dash  # sourced by sh (dash) and bash alike, both of which have local
# Debian's archive as this machine's apt reaches it (a mirror, a local cache or a proxy), for the
# downloads that apt on the host does not make itself: mmdebstrap's systems and the QEMU from
# bookworm-backports. Sourced; needs apt's lists read (apt-get update).

# debian_sources <suite>...
# Prints a one-line sources.list entry, "deb [signed-by=KEY] URI SUITE main", for each suite:
# the URI and key of a Debian source this machine's apt has, the security archive's for a
# -security suite, the main archive's for any other. A -security suite without a source of its
# own is left out with a warning; without any source of Debian's main archive it fails and says
# so.
debian_sources() {
    local targets main security suite entry
    targets=$(debian_targets)
    if [ -z "$targets" ] && [ "$(id -u)" -eq 0 ]; then
        # A machine whose lists were never read knows its sources but not whose they are.
        apt-get update -q >/dev/null 2>&1
        targets=$(debian_targets)
    fi
    main=$(printf '%s\n' "$targets" | awk -F'|' '$2 !~ /-security$/ && $3 != "" { print $3 "|" $4; exit }')
    security=$(printf '%s\n' "$targets" | awk -F'|' '$2 ~ /-security$/ { print $3 "|" $4; exit }')
    if [ -z "$main" ]; then
        echo "this machine's apt has no source for Debian's archive (apt-get indextargets names" \
            "none of origin Debian): add one under /etc/apt/sources.list.d (see sources.list(5))," \
            "then run apt-get update" >&2
        return 1
    fi
    for suite in "$@"; do
        case $suite in
            *-security)
                [ -n "$security" ] || {
                    echo "warning: no source for Debian's security archive on this machine; $suite left out" >&2
                    continue
                }
                entry=$security ;;
            *) entry=$main ;;
        esac
        printf 'deb %s%s %s main\n' "$(signed_by "${entry#*|}")" "${entry%%|*}" "$suite"
    done
}

# The Packages indexes of Debian's origin that apt is set up for: origin|release|URI|entry.
debian_targets() {
    apt-get indextargets --format '$(ORIGIN)|$(RELEASE)|$(REPO_URI)|$(SOURCESENTRY)' \
        'Created-By: Packages' 2>/dev/null | awk -F'|' '$1 == "Debian"' | sort -u
}

# signed_by <file:entry>: "[signed-by=KEY] " when that apt sources entry names its key file (the
# entry is a line of a .list file, or the number of a stanza of a .sources file); else nothing,
# and apt's own keyrings decide.
signed_by() {
    local file=${1%:*} number=${1##*:} key
    [ -r "$file" ] || return 0
    case $file in
        *.sources)
            key=$(awk -v n="$number" 'BEGIN { s = 1 } /^[[:space:]]*$/ { if (seen) s++; seen = 0; next }
                { seen = 1 } s == n && tolower($1) == "signed-by:" && $2 ~ /^\// { print $2; exit }' "$file") ;;
        *)
            key=$(sed -n "${number}s/.*signed-by=\([^] ]*\).*/\1/p" "$file") ;;
    esac
    [ -z "$key" ] || printf '[signed-by=%s] ' "$key"
}

# without_stray_fds <command>...: runs it with no file descriptor open above standard error.
# For mmdebstrap, whose apt hooks write to a descriptor of its own by number in sh, which dash
# takes up to 9 only: those a caller leaves open (ctest's, a lock's) push it past that, and
# trixie's mmdebstrap then fails ("Bad fd number"). Perl, which mmdebstrap runs on, closes them.
without_stray_fds() {
    perl -MPOSIX -e 'POSIX::close($_) for 3 .. 1023; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}
