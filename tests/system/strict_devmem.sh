# shellcheck shell=sh
# System tests on a kernel booted without iomem=relaxed (helpers.sh comes first). The GPIO
# driver owns the GPIO block, so /dev/mem refuses to map it; /dev/gpiomem is the way in.

devmem_refused() {
    expect_failure flarepin-loop "(mapping refused)" \
        "the kernel refused to map 4096 bytes at $FLAREPIN_GPIO_BASE of /dev/mem: Operation not permitted (os error 1)" \
        "boot the kernel with iomem=relaxed"
}

# Killed once it has printed two lines; a kill that lands a second late finds a third.
through_gpiomem() {
    load_gpiomem || return 1
    flarepin-loop >/tmp/out 2>/tmp/err &
    program=$!
    poll lines 2
    kill "$program"
    wait "$program" 2>/dev/null
    expect_lines "on off" && expect_empty /tmp/err "standard error"
}

case_ "flarepin-loop: /dev/mem refused by the kernel, message says what to do, 101" devmem_refused
case_ "flarepin-loop: runs through /dev/gpiomem on the same kernel" through_gpiomem
finish
