#!/usr/bin/env bash
# An interface benchmark, in chromium (browser mode) and in the real window:
#   bench/ui/run.sh editor  the editor with a 20,000-character Chinese article
#   bench/ui/run.sh assist  the inspector and the word comparison on the same article
#   bench/ui/run.sh ai      how soon the first streamed AI fragment is drawn (lark-cloud and the AI stand-in)
# Usage: bench/ui/run.sh NAME [BUILD_DIR] (default build); the tables land in
# BUILD_DIR/test-output/bench/NAME and on standard output.
set -euo pipefail
name=${1:?usage: bench/ui/run.sh editor|assist|ai [BUILD_DIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
file=e2e/bench/${name}Bench.e2e.ts
[[ -f $root/ui/$file ]] || { echo "run.sh: no benchmark $name" >&2; exit 2; }
export LARK_BENCH=1
export LARK_PROGRAM=$build/src/larkwell-studio
export LARK_CLOUD=$build/cloud/lark-cloud
export LARK_TEST_OUTPUT=$build/test-output/bench/$name
mkdir -p "$LARK_TEST_OUTPUT"
cd "$root/ui"
"$root/tests/secrets/session.sh" unlocked node_modules/.bin/vitest run --config vitest.e2e.config.ts "$file"
"$root/tests/shell/run_window_test.sh" "$file"
cat "$LARK_TEST_OUTPUT"/"$name"-bench-*.md
