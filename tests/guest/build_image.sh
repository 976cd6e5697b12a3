#!/usr/bin/env bash
# Builds the guest's Debian 12 system into DIR (which must not exist):
#   DIR/vmlinuz, DIR/initrd.img  the kernel and its initial RAM disk
#   DIR/root.img                 the root file system (ext4, made without mounts)
# usage: build_image.sh DIR MIRROR PACKAGE...
# The packages are installed on top of debootstrap's minimal base. The guest
# starts /sbin/morvane-guest-init, which mounts the second disk (the programs
# and the cases) and runs its init; the cases never change this image.
set -euo pipefail
dir=$1 mirror=$2
shift 2
[ ! -e "$dir" ] || { echo "build_image: $dir exists" >&2; exit 1; }
mkdir -p "$(dirname "$dir")"
work=$(mktemp -d "$dir.building.XXXXXX")
trap 'rm -rf "$work"' EXIT

debootstrap --variant=minbase --include="$(IFS=,; echo "$*")" bookworm "$work/root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log" >&2
  exit 1
}

root=$work/root
cat >"$root/sbin/morvane-guest-init" <<'EOF'
#!/bin/sh
# The guest's first process: the test disk's init, or power off.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /m
if mount -o ro /dev/vdb /m && [ -x /m/init ]; then exec /m/init; fi
echo "morvane-guest-init: no test disk" >/dev/console
echo o >/proc/sysrq-trigger
EOF
chmod 755 "$root/sbin/morvane-guest-init"

# What the guest never needs: the package archives, documentation, locales.
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/* \
       "$root"/usr/share/doc "$root"/usr/share/man "$root"/usr/share/locale
cp "$root"/boot/vmlinuz-* "$work/vmlinuz"
cp "$root"/boot/initrd.img-* "$work/initrd.img"
size_mb=$(( $(du -sm "$root" | cut -f1) + 300 ))
mkfs.ext4 -q -F -L morvane-guest -d "$root" "$work/root.img" "${size_mb}M"
rm -rf "$root" "$work/debootstrap.log"
# Every user may boot the image (QEMU reads it, and writes only to an overlay).
chmod 755 "$work"
chmod 644 "$work/vmlinuz" "$work/initrd.img" "$work/root.img"
trap - EXIT
mv "$work" "$dir"
