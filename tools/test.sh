#!/usr/bin/env bash
# Sets up and runs the whole test suite, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then, under ThreadSanitizer, the suites in which
# the engine runs on more than one thread (the terminal front end, the
# platform layer and the device layer; Debian's Qt is not instrumented). Exits non-zero on any
# failure. The crash-state explorer, built in the first pass, runs last.
# ZELFW_TEST_TSAN=0 skips the second pass.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
BUILD=${ZELFW_TEST_BUILD:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELFW_SANITIZE=ON -DZELFW_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"$(nproc)"
asan_tests() {
  QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
}
# The crash-state explorer runs on its own, after the ThreadSanitizer pass, so
# that its minutes stand apart from the rest of the suite's.
asan_tests -LE '^crash_states$'

if [ "${ZELFW_TEST_TSAN:-1}" != 0 ]; then
  # Debian's Qt is not instrumented, so the ThreadSanitizer build leaves the
  # wizard out; the engine runs its threads without Qt.
  TSAN_BUILD=${BUILD}-tsan
  cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELFW_TSAN=ON -DZELFW_BUILD_BENCH=OFF
  cmake --build "$TSAN_BUILD" -j"$(nproc)"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$TSAN_BUILD" --output-on-failure -j"$(nproc)" --timeout 600
fi

asan_tests -L '^crash_states$'
