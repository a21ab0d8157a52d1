#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the host's GoogleTests, the document's
# unit tests, and the browser and real-window tests; then the same for the Windows program
# (cross-compiled), its host tests and its serve mode under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0

echo "== Windows program (cross-compiled into build-win)"
windows_built=1
bash scripts/build-windows.sh || { status=1; windows_built=0; }
if [ "$windows_built" = 1 ]; then
  # One Wine prefix for the whole run (a new one takes half a minute), whose user is "José Peña":
  # every Windows test goes through C:\users\José Peña\. The browser tests find it through
  # VELK_WINEPREFIX.
  export VELK_WINEPREFIX VELK_WINE_DISPLAY VELK_WINE_HOME
  VELK_WINEPREFIX="$(mktemp -d /tmp/velk-wine-XXXXXX)"
  # Wine links the profile's Desktop, Downloads and the rest to $HOME: every Wine process of the
  # run gets a HOME of the run's own, so no shortcut or download of a test lands in the home
  # folder of whoever runs the tests.
  VELK_WINE_HOME="$(mktemp -d /tmp/velk-wine-home-XXXXXX)"
  # Wine's windows (the program's native dialogs) go to an X display of the run's own.
  # Xvfb picks a free display itself and says which (two runs at once never share one).
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 3>"$display_file" &
  xvfb_pid=$!
  n=""
  for _ in $(seq 200); do n="$(tr -dc 0-9 < "$display_file")"; [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  rm -f "$display_file"
  VELK_WINE_DISPLAY=":$n"
  wine_env=(HOME="$VELK_WINE_HOME" WINEPREFIX="$VELK_WINEPREFIX" USER="José Peña" WINEDEBUG=-all DISPLAY="$VELK_WINE_DISPLAY"
            WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
  cleanup_wine() {
    env "${wine_env[@]}" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$VELK_WINEPREFIX" "$VELK_WINE_HOME"
  }
  trap cleanup_wine EXIT
  # The prefix's server is kept running for the whole run, so each Wine start is quick.
  env "${wine_env[@]}" /usr/lib/wine/wineserver -p
  env "${wine_env[@]}" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  echo "== Windows host tests (ctest, under Wine)"
  env "${wine_env[@]}" ctest --test-dir build-win --output-on-failure || status=1
fi

echo "== host tests (ctest)"
ctest --test-dir build --output-on-failure -j2 || status=1
echo "== document tests (vitest)"
npx vitest run || status=1
# The same tests with the clock at moments where a day, a month or a year turns over.
bash scripts/test-relojes.sh documento || status=1
echo "== browser and window tests (vitest e2e; the Windows program's under Wine too)"
npx vitest run --config vitest.e2e.config.js || status=1
exit $status
