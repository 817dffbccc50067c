#!/bin/sh
# Installs what is missing, then configures and builds into ./build.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
