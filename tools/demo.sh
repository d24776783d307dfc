#!/usr/bin/env bash
# Sets up, builds and runs the main job against a simulated unit.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
BUILD=${ZELFW_DEMO_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELFW_BUILD_TESTS=OFF -DZELFW_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
echo "demo: the update run is not wired up yet"
