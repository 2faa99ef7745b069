#!/bin/sh
# dep5.awk, the copyright file's check, on small files it must find fault with and one it must
# pass: a check broken into passing everything fails here, where the real file passes either way.
set -u
here=$(dirname "$0")
failures=0
check() { # <what> <expected output> <copyright file's text>
    got=$(printf '%s\n' "$3" | awk -f "$here/dep5.awk")
    if [ "$got" = "$2" ]; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$got"
        failures=$((failures + 1))
    fi
}
header='Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
License: Expat and LGPL-2.1+'
files='Files: *
Copyright: 2026 Someone
License: Expat'
expat='License: Expat
 Permission is hereby granted.'
lgpl='License: LGPL-2.1+
 See /usr/share/common-licenses/LGPL-2.1.'

check "every licence with its text" "licences: Expat and LGPL-2.1+" \
    "$header

$files

$expat

$lgpl"
check "a licence the header names, without its text" \
    "License LGPL-2.1+: no paragraph gives its text
licences: Expat and LGPL-2.1+" \
    "$header

$files

$expat"
check "a stand-alone License paragraph without a text" \
    "License LGPL-2.1+: no text
licences: Expat and LGPL-2.1+" \
    "$header

$files

$expat

License: LGPL-2.1+"
check "MIT for Expat, its text inline" \
    "\"MIT\": MIT is spelt Expat
licences: " \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2026 Someone
License: MIT
 Permission is hereby granted."
check "a stand-alone License paragraph without a text, another field after it" \
    "License LGPL-2.1+: no text
licences: Expat and LGPL-2.1+" \
    "$header

$files

$expat

License: LGPL-2.1+
Comment: the text is elsewhere"
check "a choice, \"A or B\", each with its text" "licences: Expat or LGPL-2.1+" \
    "${header% and LGPL-2.1+} or LGPL-2.1+

$files

$expat

$lgpl"
check "a choice, \"A or B\", one without its text" \
    "License LGPL-2.1+: no paragraph gives its text
licences: Expat or LGPL-2.1+" \
    "${header% and LGPL-2.1+} or LGPL-2.1+

$files

$expat"
check "MIT inside an expression" \
    "\"Expat and MIT\": MIT is spelt Expat
License MIT: no paragraph gives its text
licences: Expat and MIT" \
    "${header% and LGPL-2.1+} and MIT

$files

$expat"
check "a Files paragraph whose licence has no text anywhere" \
    "License GPL-2: no paragraph gives its text
licences: Expat and LGPL-2.1+" \
    "$header

$files

Files: tools/*
Copyright: 2026 Someone
License: GPL-2

$expat

$lgpl"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
