/* Code and tables that a running program never reaches: formatted printing, character sets and
 * locales and the resolver, which the C library links for its own needs, and
 * the C++ demangler. The kernel maps a program's file in blocks of 64 KiB around each page it
 * touches, so these go together after the rest of the code, where they cost no resident memory
 * unless a failure reaches them. */
SECTIONS
{
    .text.cold :
    {
        *libc.a:vfprintf-internal.o(.text .text.* .rodata .rodata.*)
        *libc.a:vfwprintf-internal.o(.text .text.* .rodata .rodata.*)
        *libc.a:printf_fp.o(.text .text.* .rodata .rodata.*)
        *libc.a:printf_fphex.o(.text .text.* .rodata .rodata.*)
        *libc.a:printf-parse*.o(.text .text.* .rodata .rodata.*)
        *libc.a:gconv*.o(.text .text.* .rodata .rodata.*)
        *libc.a:dcigettext.o(.text .text.* .rodata .rodata.*)
        *libc.a:loadmsgcat.o(.text .text.* .rodata .rodata.*)
        *libc.a:localealias.o(.text .text.* .rodata .rodata.*)
        *libc.a:plural.o(.text .text.* .rodata .rodata.*)
        *libc.a:l10nflist.o(.text .text.* .rodata .rodata.*)
        *libc.a:loadlocale.o(.text .text.* .rodata .rodata.*)
        *libc.a:loadarchive.o(.text .text.* .rodata .rodata.*)
        *libc.a:findlocale.o(.text .text.* .rodata .rodata.*)
        *libc.a:setlocale.o(.text .text.* .rodata .rodata.*)
        *libc.a:C-ctype.o(.rodata .rodata.*)
        *libc.a:C-translit.o(.rodata .rodata.*)
        *libc.a:res_*.o(.text .text.* .rodata .rodata.*)
        *libc.a:resolv_*.o(.text .text.* .rodata .rodata.*)
        *libc.a:ifaddrs.o(.text .text.* .rodata .rodata.*)
        *libc.a:if_index.o(.text .text.* .rodata .rodata.*)
        *libc.a:wfileops.o(.text .text.* .rodata .rodata.*)
        *libc.a:wgenops.o(.text .text.* .rodata .rodata.*)
        *libc.a:tsearch.o(.text .text.* .rodata .rodata.*)
        *libstdc++.a:cp-demangle.o(.text .text.* .rodata .rodata.*)
    }
}
INSERT AFTER .text;
