# A field of debian/control, as the binary package's control file has it: the value after
# "<field>: " on its first line, then each continuation line without its leading space (" ."
# as an empty line). -v package=<name>: that binary package's stanza; "source": the source's.
# Prints nothing for a field the stanza does not have.
BEGIN { RS = ""; FS = "\n" }
{
    stanza = $1 ~ /^Source:/ ? "source" : substr($1, 10)
    if (stanza != package) next
    for (i = 1; i <= NF; i++) {
        if (index($i, field ": ") == 1) {
            print substr($i, length(field) + 3)
            for (j = i + 1; j <= NF && $j ~ /^[ \t]/; j++)
                print $j == " ." ? "" : substr($j, 2)
        }
    }
}
