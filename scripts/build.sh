#!/usr/bin/env bash
# Incremental build of the document and the host into build/. A lock keeps two builds from
# writing the same tree at once.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 9>/tmp/velk-build.lock
flock 9
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build -j2
