#!/usr/bin/env bash
# Builds the program and its Debian package: build/velk-raruzu_1.0.0_amd64.deb (the install
# steps are in cmake/linux-package.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec 9>"/tmp/velk-build-$(pwd | sha1sum | cut -c1-12).lock"
flock 9
cd build
cpack -G DEB >/dev/null
ls "$PWD"/velk-raruzu_*.deb
