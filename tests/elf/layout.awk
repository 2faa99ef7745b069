# Reads `readelf -lW` of an executable and prints each way its LOAD segments would break on a
# kernel with pages of up to 64 KiB (the Pi 5's is 16 KiB): a segment whose file offset and
# address differ modulo 64 KiB, which such a kernel cannot map; a 64 KiB page that holds code and
# a part of another segment, which then gets one set of permissions for both; and a RELRO region
# that does not end on a 64 KiB page, whose protection such a kernel then cannot apply.
function hex(s,    v, i, c) {
    v = 0
    s = tolower(s)
    sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1))
        v = v * 16 + c - 1
    }
    return v
}
$1 == "LOAD" {
    n++
    offset[n] = hex($2); vaddr[n] = hex($3); memsz[n] = hex($6)
    flags[n] = substr($0, index($0, $6) + length($6))
    code[n] = flags[n] ~ /E/
}
$1 == "GNU_RELRO" { relro_end = hex($3) + hex($6); relro = 1 }
END {
    page = 65536
    for (i = 1; i <= n; i++) {
        if (offset[i] % page != vaddr[i] % page)
            printf "LOAD %d: offset 0x%x and address 0x%x differ modulo 64 KiB\n", i, offset[i], vaddr[i]
        first[i] = int(vaddr[i] / page)
        last[i] = int((vaddr[i] + memsz[i] - 1) / page)
    }
    for (i = 1; i <= n; i++) {
        if (!code[i]) continue
        for (j = 1; j <= n; j++)
            if (j != i && first[j] <= last[i] && last[j] >= first[i])
                printf "LOAD %d (code) shares a 64 KiB page with LOAD %d\n", i, j
    }
    if (relro && relro_end % page != 0)
        printf "RELRO ends at 0x%x, inside a 64 KiB page\n", relro_end
    if (n == 0) print "no LOAD segment"
}
