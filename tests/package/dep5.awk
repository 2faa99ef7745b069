# Reads a machine-readable copyright file (the DEP-5 format) and prints what is wrong with it, a
# line each: a licence that the header or a Files paragraph names whose text neither it nor a
# stand-alone License paragraph gives, a stand-alone paragraph without a text, and "MIT", which the format
# spells Expat. Prints "licences: <names>" last, those of the header's License field.
BEGIN { RS = ""; FS = "\n" }
{
    header = $1 ~ /^Format:/
    standalone = $1 ~ /^License:/
    for (i = 1; i <= NF; i++) {
        if ($i !~ /^License:/) continue
        name = $i
        sub(/^License:[ \t]*/, "", name)
        sub(/[ \t]+$/, "", name)
        if (name ~ /(^| )MIT( |$)/) print "\"" name "\": MIT is spelt Expat"
        if (standalone) {
            if (i == NF || $(i + 1) !~ /^ /) print "License " name ": no text"
            defined[name] = 1
        } else {
            count = split(name, names, / (and|or) /)
            for (j = 1; j <= count; j++) named[names[j]] = 1
            if (header) licences = name
            if (i < NF && $(i + 1) ~ /^ /) defined[name] = 1  # its text given here
        }
    }
}
END {
    for (n in named) if (!(n in defined)) print "License " n ": no paragraph gives its text"
    print "licences: " licences
}
