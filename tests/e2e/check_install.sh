#!/usr/bin/env bash
# cmake --install puts both programs, the desktop entry and its icon in place,
# and leaves out what speaks of the Debian package's own paths.
#   check_install.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
status=0
for f in bin/morvane bin/morvane-cli; do
  [ -x "$prefix/$f" ] || { echo "install: $f is missing or not executable" >&2; status=1; }
done
desktop=$prefix/share/applications/morvane.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/morvane.svg
[ -f "$desktop" ] || { echo "install: the desktop entry is missing" >&2; status=1; }
[ -f "$icon" ] || { echo "install: the icon is missing" >&2; status=1; }
if [ -f "$desktop" ]; then
  # The entry starts the installed program and names the installed icon.
  grep -qx 'Exec=morvane' "$desktop" || { echo "install: the entry does not start morvane" >&2; status=1; }
  grep -qx 'Icon=morvane' "$desktop" || { echo "install: the entry names another icon" >&2; status=1; }
  grep -qx 'Type=Application' "$desktop" || { echo "install: the entry is no application" >&2; status=1; }
fi
# README.Debian and lintian's override name /usr/bin: the package's alone.
for f in share/doc/morvane/README.Debian share/lintian/overrides/morvane; do
  [ ! -e "$prefix/$f" ] || { echo "install: $f belongs to the package only" >&2; status=1; }
done
if [ -f "$icon" ]; then
  convert "$icon" png:- >/dev/null 2>&1 || { echo "install: the icon is not a readable SVG" >&2; status=1; }
fi
[ "$status" -eq 0 ] && echo "install: morvane, morvane-cli, morvane.desktop and morvane.svg installed"
exit "$status"
