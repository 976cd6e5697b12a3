#!/usr/bin/env bash
# What guest_test.sh tells a user who cannot run it yet: a user who is not
# root (a stand-in for id says so), whose PATH lacks /usr/sbin and /sbin, on
# a machine without the guest image (an empty cache of the test's own). It
# must find debootstrap and mkfs.ext4 where Debian puts them, skip with the
# one command that builds the image, say so in its outcome file as in its
# last line, and leave nothing behind.
#   usage: preflight_test.sh BUILD-DIR
# Exit status 0 passed, 1 failed, 77 when this machine cannot show it (not
# x86-64, no QEMU, no Qt offscreen plugin: the guest test skips earlier).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-preflight.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "preflight: $*" >&2; status=1; }

if [ "$(uname -m)" != x86_64 ] || ! command -v qemu-system-x86_64 >/dev/null ||
   ! dpkg -L libqt6gui6 2>/dev/null | grep -q '/platforms/libqoffscreen\.so$'; then
  echo "preflight: skipped: the guest test stops before these checks on this machine" >&2
  exit 77
fi

# The built programs, in a tree without the build's cache (so that a
# sanitizer build is not what stops it).
mkdir -p "$scratch/build/bin" "$scratch/build/tests" "$scratch/fake"
for program in bin/morvane-cli bin/morvane-cable bin/morvane tests/guest-second-claimant; do
  ln -s "$build/$program" "$scratch/build/$program"
done
cat >"$scratch/fake/id" <<'EOF'
#!/bin/sh
if [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi
EOF
chmod 755 "$scratch/fake/id"

run_status=0
env -i HOME="$scratch" PATH="$scratch/fake:/usr/bin:/bin" LC_ALL=C.UTF-8 \
  MORVANE_GUEST_CACHE="$scratch/cache" MORVANE_GUEST_OUTCOME="$scratch/outcome" \
  "$here/guest_test.sh" "$scratch/build" >"$scratch/out" 2>"$scratch/err" || run_status=$?
outcome=$(cat "$scratch/outcome" 2>/dev/null || true)
last=$(tail -n 1 "$scratch/err")

[ "$run_status" -eq 0 ] || fail "exit status $run_status, expected 0 (a skip)"
[ "$last" = "guest test: $outcome" ] || fail "its last line '$last' is not its outcome '$outcome'"
# Each tool that Debian has put in /usr/sbin or /sbin is found there; one
# that is really missing is named with its package.
expected="skipped (the guest image is not built yet, and building it needs root (debootstrap): run"
expected+=" 'sudo $here/guest_test.sh $scratch/build' once"
for tool in mkfs.ext4:e2fsprogs debootstrap:debootstrap; do
  if [ ! -x "/usr/sbin/${tool%%:*}" ] && [ ! -x "/sbin/${tool%%:*}" ]; then
    expected="skipped (${tool%%:*} is missing (apt-get install ${tool#*:}))"
    break
  fi
done
case "$outcome" in
  "$expected"*) ;;
  *) fail "it says '$outcome', expected '$expected...'" ;;
esac
[ ! -e "$scratch/cache" ] || fail "a user who is not root made $scratch/cache"
[ ! -s "$scratch/out" ] || fail "it wrote on standard output: $(cat "$scratch/out")"

[ "$status" -eq 0 ] && echo "preflight: $outcome"
exit "$status"
