#!/usr/bin/env bash
# Runs the tests again with the clock set to awkward moments of the shop's own time zone
# (Caracas): each test file starts at that moment and its clock runs on from there, so the day,
# the month or the year turns over while it runs (see ui/test-support/reloj.js).
#
#   bash scripts/test-relojes.sh             the document tests, then the browser tests, on each
#   bash scripts/test-relojes.sh documento   only the document tests (the test command runs these)
#   VELK_RELOJES="2028-02-29T23:59:30" bash scripts/test-relojes.sh    other moments
#
# The program must already be built (bash scripts/build.sh). The Windows program's browser tests
# run too when the caller has made the Wine prefix the test command makes (VELK_WINEPREFIX).
set -euo pipefail
cd "$(dirname "$0")/.."
que="${1:-todo}"
# New Year (a leap year starts), the year's last half minute, a leap day, the last half minute
# of a 30-day month, and a Sunday night turning into Monday.
read -r -a momentos <<< "${VELK_RELOJES:-2028-01-01T00:00:30 2027-12-31T23:59:30 2028-02-29T12:00:00 2027-06-30T23:59:30 2027-01-10T23:59:40}"
export TZ=America/Caracas
status=0
for m in "${momentos[@]}"; do
  echo "== document tests at $m ($TZ)"
  VELK_RELOJ="$m" npx vitest run || status=1
  if [ "$que" != documento ]; then
    echo "== browser and window tests at $m ($TZ)"
    VELK_RELOJ="$m" npx vitest run --config vitest.e2e.config.js || status=1
  fi
done
exit $status
