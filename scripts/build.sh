#!/usr/bin/env bash
# Incremental build of the document and the host into build/. A lock keeps two builds of this
# tree from writing it at once (other checkouts build side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
exec 9>"/tmp/velk-build-$(pwd | sha1sum | cut -c1-12).lock"
flock 9
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build -j"$(nproc)"
