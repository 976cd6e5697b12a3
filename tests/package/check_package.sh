#!/usr/bin/env bash
# Builds the .deb from a build tree and checks what a Debian user gets.
#   check_package.sh BUILD_DIR VERSION
# Needs dpkg-dev; desktop-file-validate, appstreamcli, man and lintian are
# used when installed (scripts/test installs them) and said to be missing
# otherwise.
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package: $*" >&2; status=1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
deb=$work/out/morvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out" >&2; echo "package: no $deb" >&2; exit 1; }

# Exactly these files, nothing else (directories aside).
expected="./usr/bin/morvane
./usr/bin/morvane-cable
./usr/bin/morvane-cli
./usr/share/applications/morvane.desktop
./usr/share/bash-completion/completions/morvane-cable
./usr/share/bash-completion/completions/morvane-cli
./usr/share/doc/morvane/README.Debian
./usr/share/doc/morvane/batch.md
./usr/share/doc/morvane/cable.md
./usr/share/doc/morvane/changelog.gz
./usr/share/doc/morvane/copyright
./usr/share/icons/hicolor/scalable/apps/morvane.svg
./usr/share/lintian/overrides/morvane
./usr/share/man/man1/morvane-cable.1.gz
./usr/share/man/man1/morvane-cli.1.gz
./usr/share/man/man1/morvane.1.gz
./usr/share/metainfo/org.morvane.Morvane.metainfo.xml"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
[ "$files" = "$expected" ] || fail "the file list differs:$(diff <(echo "$expected") <(echo "$files") | sed 's/^/\n  /')"
# Owned by root, no set-id bits, and no maintainer scripts: the package
# grants nothing by itself.
awk '$2 != "root/root" || $1 ~ /[sS]/ { bad = 1; print "  " $0 } END { exit bad }' <<<"$listing" >&2 ||
  fail "files not owned by root or with set-id bits"
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
extra=$(ls "$work/control" | grep -vx -e control -e md5sums || true)
[ -z "$extra" ] || fail "control files beyond control and md5sums: $extra"
grep -q '^Depends:.*qt6-qpa-plugins' "$work/control/control" || fail "Depends lacks qt6-qpa-plugins"
grep -q '^Depends:.*libqt6widgets6' "$work/control/control" || fail "Depends lacks the Qt libraries"
grep -q '^Depends:.*libssl3' "$work/control/control" || fail "Depends lacks libssl3 (the SHA-256 of libcrypto)"

root=$work/root
dpkg -x "$deb" "$root"
for p in morvane morvane-cli morvane-cable; do
  if readelf -S "$root/usr/bin/$p" | grep -q -e '\.symtab' -e '\.comment'; then fail "usr/bin/$p is not stripped"; fi
done
# Every document the manual pages and README.Debian cite is in the package,
# under the path they give; a path of the source tree (docs/NAME) is no
# place a user of the package can open.
cited() {  # the text of a page or document, troff's escapes taken out
  case "$1" in *.gz) zcat "$1" ;; *) cat "$1" ;; esac | sed -e 's/\\-/-/g' -e 's/\\&//g'
}
for page in "$root"/usr/share/man/man1/*.1.gz "$root/usr/share/doc/morvane/README.Debian"; do
  text=$(cited "$page")
  for path in $(grep -oE '/usr/share/doc/morvane/[A-Za-z0-9._-]+' <<<"$text" | sed 's/\.*$//' | sort -u); do
    [ -f "$root$path" ] || fail "$(basename "$page") cites $path, which the package does not hold"
  done
  for path in $(grep -oE '(^|[^A-Za-z0-9_./-])docs/[A-Za-z0-9._/-]+' <<<"$text" | sed -e 's/^[^d]//' -e 's/\.*$//' | sort -u); do
    name=/usr/share/doc/morvane/${path#docs/}
    if [ -f "$root$name" ]; then fail "$(basename "$page") cites $path, a path of the source tree: the package has it as $name"
    else fail "$(basename "$page") cites $path, a path of the source tree, which the package does not hold"; fi
  done
done
out=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/morvane" --version) || fail "the installed morvane --version failed"
[ "$out" = "morvane $version" ] || fail "the installed morvane says '$out' to --version"

checked=()
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/morvane.desktop" || fail "desktop-file-validate"
  checked+=(desktop-file-validate)
else echo "package: desktop-file-validate missing (desktop-file-utils)" >&2; status=1; fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.morvane.Morvane.metainfo.xml" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
  grep -q "version=\"$version\"" "$root/usr/share/metainfo/org.morvane.Morvane.metainfo.xml" ||
    fail "the metadata names another release than $version"
  checked+=(appstreamcli)
else echo "package: appstreamcli missing (appstream)" >&2; status=1; fi
if command -v man >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    # man(1)'s warnings (groff's, man-db's) come on standard error.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/page.txt")
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    grep -q "Morvane $version" "$work/page.txt" || fail "$(basename "$page") names another version"
  done
  for page in morvane morvane-cli; do
    zgrep -q 'setcap cap_sys_rawio+ep /usr/bin/morvane cap_sys_rawio+ep /usr/bin/morvane\\-cli' \
      "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1 lacks the setcap command"
  done
  checked+=(man)
else echo "package: man missing (man-db)" >&2; status=1; fi
grep -q 'setcap -r /usr/bin/morvane -r /usr/bin/morvane-cli' "$root/usr/share/doc/morvane/README.Debian" ||
  fail "README.Debian lacks the command that undoes the capability"

# The completion, run as bash would with a stand-in for bash-completion's helpers.
complete_words() {  # file, words...; the last word is the one being completed
  bash -c '
    _init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
    _filedir() { COMPREPLY=("<files${1:+ $1}>"); }
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")"
    echo "${COMPREPLY[*]}"' _ "$@"
}
cli=$root/usr/share/bash-completion/completions/morvane-cli
cable=$root/usr/share/bash-completion/completions/morvane-cable
# Each row: the file, the answer, the words typed ("@" is the empty word
# being completed).
while IFS='|' read -r file want words; do
  read -r -a typed <<<"$words"
  [ "${typed[-1]}" = @ ] && typed[-1]=""
  got=$(complete_words "$file" "${typed[@]}")
  [ "$got" = "$want" ] || fail "completion of '$words': '$got', expected '$want'"
done <<EOF2
$cli|send receive ports --help --version|morvane-cli @
$cli|--port --single --checksum|morvane-cli send -
$cli|<files>|morvane-cli send --port 378h @
$cli|--port --dir --single|morvane-cli receive @
$cli|<files -d>|morvane-cli receive --dir @
$cli|378h 3BCh|morvane-cli receive --port 3
$cli|--port|morvane-cli ports @
$cable|create show set remove --help --version|morvane-cable @
$cable|8 16 32|morvane-cable create --impl-a @
$cable|--unused|morvane-cable remove --u
$cable|278h 378h 3BCh|morvane-cable show --port @
EOF2

if command -v lintian >/dev/null; then
  lintian --color never "$deb" >"$work/lintian.log" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian.log" || true
  if grep -q '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
  checked+=(lintian)
else echo "package: lintian missing" >&2; status=1; fi

[ "$status" -eq 0 ] && echo "package: $(basename "$deb"): $(wc -l <<<"$files") files as expected; checked with ${checked[*]}"
exit "$status"
