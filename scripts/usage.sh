# shellcheck shell=sh
# The usage of a script: the comment at its head after the #! line, whose first line is
# "usage: <the script as it is called> ...". Sourced by every script that answers --help.

usage() {
    sed -n '2,/^[^#]/{/^# shellcheck/d;/^#/s/^# \{0,1\}//p}' "$0"
}

# refused <name> <message>: the message and the usage's first line on standard error, and exit 2.
refused() {
    echo "$1: $2" >&2
    usage | sed -n 1p >&2
    exit 2
}
