#!/usr/bin/env bash
# How soon the first streamed AI fragment is drawn, in chromium (browser mode) and in the real
# window, against lark-cloud and the loopback AI stand-in. Usage: bench/ui/ai_bench.sh [BUILD_DIR]
# (default build); the tables land in BUILD_DIR/test-output/bench/ai and on standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export LARK_BENCH=1
export LARK_PROGRAM=$build/src/larkwell-studio
export LARK_CLOUD=$build/cloud/lark-cloud
export LARK_TEST_OUTPUT=$build/test-output/bench/ai
mkdir -p "$LARK_TEST_OUTPUT"
cd "$root/ui"
"$root/tests/secrets/session.sh" unlocked node_modules/.bin/vitest run --config vitest.e2e.config.ts e2e/bench/aiBench.e2e.ts
"$root/tests/shell/run_window_test.sh" e2e/bench/aiBench.e2e.ts
cat "$LARK_TEST_OUTPUT"/ai-bench-*.md
