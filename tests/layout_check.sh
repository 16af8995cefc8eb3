#!/usr/bin/env bash
# Each part of the core includes only its own headers and those of the parts below it:
#   base < command < store, text, secrets, cloudlink < publish < app < shell < cli
# (cli holds the program's main, which starts the window unless told `call`).
# Prints every include that breaks the order and fails when there is one.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
declare -A rank=([base]=0 [command]=1 [store]=2 [text]=2 [secrets]=2 [cloudlink]=2 [publish]=3 [app]=4
                 [shell]=5 [cli]=6)
status=0
for dir in "$src"/*/; do
  part=$(basename "$dir")
  if [[ -z ${rank[$part]+set} ]]; then
    echo "$part: a folder that is no part of the core"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    used=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [[ $used == "$part" ]] && continue
    if [[ -z ${rank[$used]+set} ]] || (( rank[$used] >= rank[$part] )); then
      echo "${file#"$src"/}:$line: $part includes $used"
      status=1
    fi
  done < <(grep -rnE '^#include "[^/"]+/' "$dir" || true)
done
exit $status
