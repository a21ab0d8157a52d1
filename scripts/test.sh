#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the host's GoogleTests, the document's
# unit tests, and the browser and real-window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
echo "== host tests (ctest)"
ctest --test-dir build --output-on-failure -j2 || status=1
echo "== document tests (vitest)"
npx vitest run || status=1
echo "== browser and window tests (vitest e2e)"
npx vitest run --config vitest.e2e.config.js || status=1
exit $status
