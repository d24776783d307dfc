#!/usr/bin/env bash
# Runs the real wizard under xvfb-run against simulated units and saves a
# picture of each page to docs/screenshots/: the welcome page without and
# with a unit, the agreement, the progress page mid-run, after a completed
# run and after a failed one (a unit that corrupts uploads, so the firmware
# image's CRC check fails).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZELFW_BUILD:-build/screenshots}
OUT=${1:-docs/screenshots}
if [ ! -x "$BUILD/bin/zelfwupd" ] || [ ! -x "$BUILD/bin/zelfwupd-cli" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELFW_BUILD_TESTS=OFF \
    -DZELFW_BUILD_BENCH=OFF
  cmake --build "$BUILD" --target zelfwupd zelfwupd-cli zelfw_language_libraries zelfw_sample_package
fi
bin=$(cd "$BUILD/bin" && pwd)
mkdir -p "$OUT"
out=$(cd "$OUT" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZELFW_SETTINGS="$work/settings.ini"
export ZELFW_SCREENSHOT_DIR="$out"

"$bin/zelfwupd-cli" sim-unit create "$work/unit" >/dev/null
ZELFW_SCREENSHOT_RUN=success timeout 300 xvfb-run -a "$bin/zelfwupd" --unit "sim:$work/unit"

"$bin/zelfwupd-cli" sim-unit create "$work/faulty" >/dev/null
sed -i 's/^corrupt_upload = no/corrupt_upload = yes/' "$work/faulty/unit.ini"
ZELFW_SCREENSHOT_RUN=failure timeout 300 xvfb-run -a "$bin/zelfwupd" --unit "sim:$work/faulty"

ls -1 "$out"
