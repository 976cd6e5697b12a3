#!/usr/bin/env bash
# The programs on a real kernel: a Debian 12 guest under QEMU (software
# emulation) with QEMU's own ISA parallel ports at 378h and 278h. QEMU's
# ports have no ECP registers; at 278h two of them are decoded to read as
# an idle 8-bit ECP port would (ECR 15h, cnfgA 10h), writes going nowhere,
# so that a program can claim that port and wait on it. The guest
# runs tests/guest/in_guest.sh; this script checks each case's words and exit
# status, the capabilities of started programs, the kernel's messages, and
# QEMU's trace of every port access against the ranges the program reports.
# usage: tests/guest/guest_test.sh [BUILD-DIR]   (default: build)
# The guest image is built once, as root (debootstrap), into
# /var/cache/morvane (MORVANE_GUEST_CACHE names another place); any user may
# then boot it. Exit status 0 when it passed or could not run here (it says
# why), 1 when a case failed. Its last line on standard error says which;
# MORVANE_GUEST_OUTCOME=FILE also writes that outcome alone into FILE
# ("passed (N cases; ...)", "skipped (why)", "FAILED (why)"). MORVANE_GUEST_KEEP=1 keeps
# the work directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ -d "$build" ] && build=$(cd "$build" && pwd)
started=$(date +%s)
# Debian keeps debootstrap, mkfs.ext4 and chroot in /usr/sbin, which a
# user's PATH often lacks.
PATH=$PATH:/usr/sbin:/sbin

outcome() {  # the one line that says how it ended
  echo "guest test: $*" >&2
  if [ -n "${MORVANE_GUEST_OUTCOME:-}" ]; then echo "$*" >"$MORVANE_GUEST_OUTCOME"; fi
}
skip() {
  outcome "skipped ($*)"
  exit 0
}
fail() {
  outcome "FAILED ($*)"
  exit 1
}

[ "$(uname -m)" = x86_64 ] || skip "it needs an x86-64 machine"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (apt-get install qemu-system-x86)"
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is missing (apt-get install e2fsprogs)"
command -v debootstrap >/dev/null || skip "debootstrap is missing (apt-get install debootstrap)"
for program in bin/morvane-cli bin/morvane-cable bin/morvane tests/guest-second-claimant; do
  [ -x "$build/$program" ] || fail "$build/$program is not built"
done
if grep -q '^MORVANE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  skip "a sanitizer build (its run-time checks are not for a guest; the plain build runs it)"
fi

# The Debian packages that hold the programs' run-time libraries, and those
# of the window's offscreen platform plugin.
offscreen=$(dpkg -L libqt6gui6 2>/dev/null | grep '/platforms/libqoffscreen\.so$' | head -n 1 || true)
[ -n "$offscreen" ] || skip "Qt's offscreen platform plugin is not installed"
package_of() {  # a library's path as ldd gives it; /lib is /usr/lib on Debian 12
  dpkg -S "$1" 2>/dev/null || dpkg -S "/usr$1" 2>/dev/null || dpkg -S "$(readlink -f "$1")" 2>/dev/null ||
    fail "no Debian package holds $1"
}
libraries=$(for f in "$build"/bin/morvane-cli "$build"/bin/morvane-cable "$build"/bin/morvane \
                      "$build"/tests/guest-second-claimant "$offscreen"; do
              ldd "$f" | awk '$3 ~ /^\// {print $3}'
            done | sort -u)
packages=$(for lib in $libraries; do package_of "$lib"; done | cut -d: -f1 | sort -u)
packages=$(printf '%s\n' linux-image-amd64 kmod libcap2-bin fonts-dejavu-core $packages | sort -u)

# The Debian mirror, as this machine's apt sources name it.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
           grep -v -- '-security' | head -n 1 || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
                           /etc/apt/sources.list 2>/dev/null || true)

# The image, cached under a name that its inputs decide.
key=$( { cat "$here/build_image.sh"; echo bookworm; echo "$packages"; dpkg-query -W -f='${Version}' debootstrap; } |
         sha256sum | cut -c1-16)
# Root builds it into a place of its own that every user may read (a user's
# ~/.cache would be root's under sudo); the others only boot it.
cache=${MORVANE_GUEST_CACHE:-/var/cache/morvane}
image=$cache/guest-$key
needs_root="the guest image is not built yet, and building it needs root (debootstrap): run"
needs_root+=" 'sudo $here/guest_test.sh $build' once (it builds the image into $cache, about 100 MB"
needs_root+=" from the mirror and 2 minutes, and runs this test); later runs, by any user, need no root"
# Runs hold the lock shared for as long as they run; a build holds it alone,
# so that the images it removes are in no one's use. A user who is not root
# takes it through a descriptor open for reading.
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$cache"
  exec 9>>"$cache/guest.lock"
elif [ -f "$image/root.img" ] && [ -r "$cache/guest.lock" ]; then
  exec 9<"$cache/guest.lock"
else
  skip "$needs_root"
fi
flock -s 9
if [ ! -f "$image/root.img" ] && [ "$(id -u)" -eq 0 ]; then
  flock -u 9
  flock 9
fi
if [ ! -f "$image/root.img" ]; then
  [ "$(id -u)" -eq 0 ] || skip "$needs_root"
  [ -n "$mirror" ] || skip "no Debian mirror in this machine's apt sources"
  echo "guest test: building the guest image once into $image (Debian 12 minbase and the kernel:" \
       "about 100 MB from the mirror, about 2 minutes); later runs reuse it" >&2
  if ! log=$("$here/build_image.sh" "$image" "$mirror" $packages 2>&1); then
    if grep -qiE 'Failed getting release file|Temporary failure resolving|Could not resolve|Connection refused|unreachable' <<<"$log"; then
      skip "the first build of the guest image needs the Debian mirror ($mirror), which cannot be reached"
    fi
    printf '%s\n' "$log" >&2
    fail "building the guest image failed"
  fi
  find "$cache" -maxdepth 1 -name 'guest-*' ! -name "guest-$key" -exec rm -rf {} + 2>/dev/null || true
fi
flock -s 9

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-guest.XXXXXX")
[ "${MORVANE_GUEST_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/disk/bin" "$work/results"
cp "$build"/bin/morvane-cli "$build"/bin/morvane-cable "$build"/bin/morvane "$build"/tests/guest-second-claimant \
   "$work/disk/bin/"
install -m 755 "$here/in_guest.sh" "$work/disk/init"
mkfs.ext4 -q -F -L morvane-programs -d "$work/disk" "$work/programs.img" 256M >/dev/null
truncate -s 64M "$work/results.img"

echo "guest test: booting the guest and running its cases (QEMU, software emulation: 1 to 2.5 minutes)" >&2
boot_started=$(date +%s)
status=0
timeout -k 10 1500 qemu-system-x86_64 -accel tcg -m 1536 -smp 2 -nodefaults -no-reboot \
  -machine pc,hpet=off -display none -device VGA -serial "file:$work/console.log" \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/morvane-guest-init quiet panic=-1 clocksource=tsc tsc=reliable" \
  -drive "file=$image/root.img,format=raw,if=virtio,snapshot=on" \
  -drive "file=$work/programs.img,format=raw,if=virtio,readonly=on" \
  -drive "file=$work/results.img,format=raw,if=virtio" \
  -chardev null,id=lpt0 -device isa-parallel,chardev=lpt0,iobase=0x378,irq=7 \
  -chardev null,id=lpt1 -device isa-parallel,chardev=lpt1,iobase=0x278,irq=5 \
  -chardev null,id=ecr0 -device isa-debugcon,chardev=ecr0,iobase=0x67a,readback=0x15 \
  -chardev null,id=cnfga0 -device isa-debugcon,chardev=cnfga0,iobase=0x678,readback=0x10 \
  -trace "enable=memory_region_ops_*,file=$work/trace.log" >"$work/qemu.log" 2>&1 || status=$?
boot_seconds=$(( $(date +%s) - boot_started ))
if [ "$status" -ne 0 ] || ! tar -xf "$work/results.img" -C "$work/results" 2>/dev/null ||
   [ ! -s "$work/results/cases" ]; then
  echo "guest test: its console:" >&2
  tail -n 40 "$work/console.log" >&2
  cat "$work/qemu.log" >&2
  fail "the guest did not finish (QEMU exit status $status)"
fi

checked=$(python3 "$here/check_results.py" "$work/results" "$work/trace.log") || status=1
printf '%s\n' "$checked"
cases_run=$(wc -l <"$work/results/cases")
took="guest ${boot_seconds} s, in all $(( $(date +%s) - started )) s"
if [ "$status" -ne 0 ]; then
  [ "${MORVANE_GUEST_KEEP:-0}" = 1 ] && echo "guest test: kept $work" >&2
  fail "$(grep -c '^FAIL ' <<<"$checked" || true) failures among $cases_run cases; $took"
fi
outcome "passed ($cases_run cases; $took)"
