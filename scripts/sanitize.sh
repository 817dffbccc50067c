#!/bin/sh
# Runs the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the engine's threading suites (runs,
# stops, pauses, several tasks at once, events to the main thread, the
# run's stages on threads of their own) under
# ThreadSanitizer. Slower than the normal run; not part of .ci/run.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build-asan -G Ninja -DREELSMITH_SANITIZE=ON >/dev/null
cmake --build build-asan
# The libraries keep some memory for themselves when loaded; see the README.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2

cmake -S . -B build-tsan -G Ninja -DREELSMITH_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan --target test_job test_encoder test_logger test_transcode test_pipeline
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j2 -R '^(JobTest|EncoderTest|LoggerTest|LoggerInstance|Modes/TranscodeTest|PipelineTest)'
