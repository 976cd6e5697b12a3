#!/usr/bin/env bash
# The layer check sees an include that runs upwards: a copy of the tree with
# one planted in a lower folder fails it, naming the file and the folder.
#   planted_include_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
for dir in text port host sim transfer batch ui tools; do cp -r "$src/$dir" "$work/"; done
"$src/tests/conventions/check_layers.sh" "$work" >/dev/null ||
  { echo "planted include: the copy fails before anything is planted" >&2; exit 1; }
status=0
# layer:file:include planted into it
for plant in 'transfer:transfer/send.cpp:batch/report.h' 'port:port/state.cpp:transfer/outcome.h' \
             'batch:batch/link.cpp:ui/form1.h'; do
  IFS=: read -r layer file target <<<"$plant"
  cp "$work/$file" "$work/$file.kept"
  printf '#include "%s"\n' "$target" >>"$work/$file"
  if out=$("$src/tests/conventions/check_layers.sh" "$work" 2>&1); then
    echo "planted include: $file including $target passed the check" >&2
    status=1
  elif ! grep -q "$file includes ${target%%/*}/, which $layer/ must not use" <<<"$out"; then
    echo "planted include: the check failed without naming $file: $out" >&2
    status=1
  fi
  mv "$work/$file.kept" "$work/$file"
done
[ "$status" -eq 0 ] && echo "planted include: every planted upward include fails the check"
exit "$status"
