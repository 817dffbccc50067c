#!/bin/sh
# Fuzzes the probe and a short conversion with libFuzzer for the given
# number of seconds (default 600), with AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of the test run. Findings land in
# tests/fuzz/findings; the corpus grows in build-fuzz/corpus.
set -e
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-600}
./scripts/setup.sh
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok"; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DREELSMITH_FUZZ=ON -DREELSMITH_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_inputs
mkdir -p build-fuzz/corpus tests/fuzz/findings
# The libraries keep some memory for themselves; leaks are not what this looks for.
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    ./build-fuzz/tests/fuzz/fuzz_inputs build-fuzz/corpus -max_total_time="$SECONDS_TO_RUN" -timeout=20 \
    -rss_limit_mb=4096 -max_len=200000 -artifact_prefix=tests/fuzz/findings/
