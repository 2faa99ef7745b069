# System tests on a kernel booted without iomem=relaxed (busybox sh, TAP). The GPIO driver owns
# the GPIO block, so /dev/mem refuses to map it; /dev/gpiomem is the way in.
echo "1..2"
failures=0

flarepin-loop >/tmp/out 2>/tmp/err
status=$?
if [ "$status" = 101 ] && [ ! -s /tmp/out ] &&
    grep -qF "(mapping refused)" /tmp/err &&
    grep -qF "the kernel refused to map 4096 bytes at 0x3f200000 of /dev/mem: Operation not permitted (os error 1)" /tmp/err &&
    grep -qF "boot the kernel with iomem=relaxed" /tmp/err; then
    echo "ok 1 - flarepin-loop: /dev/mem refused by the kernel, message says what to do, 101"
else
    failures=$((failures + 1))
    echo "not ok 1 - flarepin-loop: /dev/mem refused by the kernel, message says what to do, 101"
    echo "# exit status $status"
    sed 's/^/# /' /tmp/err /tmp/out
fi

insmod /gpiomem.ko
flarepin-loop >/tmp/out 2>/tmp/err &
program=$!
tries=0
until [ "$(wc -l </tmp/out)" -ge 2 ] || [ "$tries" -ge 500 ]; do
    sleep 0.01
    tries=$((tries + 1))
done
kill "$program"
wait "$program" 2>/dev/null
if [ "$(tr '\n' ' ' </tmp/out)" = "on off " ] && [ ! -s /tmp/err ]; then
    echo "ok 2 - flarepin-loop: runs through /dev/gpiomem on the same kernel"
else
    failures=$((failures + 1))
    echo "not ok 2 - flarepin-loop: runs through /dev/gpiomem on the same kernel"
    sed 's/^/# /' /tmp/err /tmp/out
fi
[ "$failures" -eq 0 ]
