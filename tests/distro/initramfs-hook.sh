# shellcheck shell=sh
# mmdebstrap's essential hook for the distro test's system: its initramfs holds only what the
# card needs (the SD host drivers the device tree names, and ext4), so that building it under
# emulation takes seconds, not the quarter of an hour that MODULES=most takes.
set -e
mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"
echo MODULES=list >"$1/etc/initramfs-tools/conf.d/sd-card"
cat >"$1/etc/initramfs-tools/hooks/sd-card" <<'HOOK'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
manual_add_modules sdhci-iproc bcm2835 ext4
HOOK
chmod +x "$1/etc/initramfs-tools/hooks/sd-card"
