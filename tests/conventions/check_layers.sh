#!/usr/bin/env bash
# Includes run downwards only: each folder of the program includes its own
# files and those of the layers below it, never a layer beside or above it.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src=$1
declare -A may=(
  [text]=""
  [port]=""
  [host]="port"
  [sim]="port text"
  [transfer]="text port"
  [batch]="text port transfer"
  [ui]="text port host sim transfer batch"
  [tools]="text port host sim transfer batch"
)
layers="${!may[*]}"
bad=0
for layer in $layers; do
  [ -d "$src/$layer" ] || { echo "layers: no folder $layer/" >&2; bad=1; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"${hit#*:}")
    [ -n "$target" ] && [ "$target" != "$layer" ] || continue
    case " $layers " in *" $target "*) ;; *) continue ;; esac
    case " ${may[$layer]} " in
      *" $target "*) ;;
      *) echo "layers: ${file#"$src"/} includes $target/, which $layer/ must not use" >&2; bad=1 ;;
    esac
  done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include "' "$src/$layer" || true)
done
[ "$bad" -eq 0 ] && echo "layers: every include runs downwards"
exit "$bad"
