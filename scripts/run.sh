#!/bin/sh
# Installs, builds and starts the program.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./build/app/reelsmith
