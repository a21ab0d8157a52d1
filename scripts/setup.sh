#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine: Debian's packages
# with apt-get (only those missing) and the document's npm packages from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libsqlite3-dev libbrotli-dev libgtest-dev
  fonts-noto-color-emoji
  chromium xvfb xauth webkit2gtk-driver imagemagick
  libreoffice-calc-nogui locales
  cups printer-driver-cups-pdf poppler-utils
  debootstrap desktop-file-utils
  libfaketime
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The spreadsheet test opens the Excel report as a store in Venezuela would: in the es_VE locale.
if ! locale -a 2>/dev/null | grep -qi '^es_VE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *\(es_VE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^es_VE.UTF-8 UTF-8' /etc/locale.gen || echo 'es_VE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# npm ci when node_modules is absent or older than the lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
