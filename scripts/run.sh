#!/usr/bin/env bash
# Sets up, builds and starts VELK: the window where there is a display, serve mode otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/velk-raruzu "$@"
fi
echo "Sin pantalla: VELK corre en modo servidor; abre la dirección de abajo en un navegador de este equipo."
exec build/velk-raruzu --serve "$@"
