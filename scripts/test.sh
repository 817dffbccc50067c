#!/bin/sh
# Installs, builds and runs the whole test suite.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
ctest --output-on-failure -j2
