#!/usr/bin/env bash
# Runs the real wizard, driven by zelfwupd-tour (the wizard with a script in
# place of a user), under xvfb-run against simulated units and saves a
# picture of each page to docs/screenshots/: the welcome page without and
# with a unit, the agreement, the progress page mid-run, after a completed
# run, after a failed one (a unit that corrupts uploads, so the firmware
# image's CRC check fails), after one whose unit was pulled out, and after
# one that finished with its transaction undone (a write inside it fails).
#
#   tools/screenshots.sh [OUT [LOCALE...]]
#
# Each LOCALE (default: en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8) is one tour with
# LANG set to it. English pictures keep their plain names (welcome.png);
# the others get their language as a suffix (welcome-de.png).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZELFW_BUILD:-build/screenshots}
OUT=${1:-docs/screenshots}
shift || true
locales=("$@")
[ ${#locales[@]} -gt 0 ] || locales=(en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8)

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELFW_BUILD_TESTS=OFF \
    -DZELFW_BUILD_BENCH=OFF
fi
# incremental: pictures of the wizard as the sources stand now
cmake --build "$BUILD" --target zelfwupd-tour zelfwupd-cli zelfw_language_libraries zelfw_sample_package
bin=$(cd "$BUILD/bin" && pwd)
mkdir -p "$OUT"
out=$(cd "$OUT" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZELFW_SETTINGS="$work/settings.ini"
# the units' journals, so that one tour's pulled cable is not put right by the next
export XDG_STATE_HOME="$work/state"
# the program takes its language from the first of these that is set
unset LC_ALL LC_MESSAGES

# One tour of the wizard in the given locale; pictures go to $work/shots.
tour() {
  local locale=$1
  rm -rf "$work/shots" "$work/unit" "$work/faulty" "$work/state"
  export LANG=$locale

  "$bin/zelfwupd-cli" sim-unit create "$work/unit" >/dev/null
  timeout 300 xvfb-run -a "$bin/zelfwupd-tour" --unit "sim:$work/unit" --pictures "$work/shots"

  # the picture after the run is named after how it ended
  after_run "corrupt_upload = yes"
  # the cable pulled while the sample package's files are copied
  after_run "drop_link_at_call = 60"
  # the first write after the device handler's copy, inside the transaction,
  # fails with "disk full"
  after_run "WriteFile = 2:112"
}

# One run of the wizard against a fresh unit with the given fault, pictured
# once it has ended.
after_run() {
  rm -rf "$work/faulty"
  "$bin/zelfwupd-cli" sim-unit create "$work/faulty" >/dev/null
  # the fault's key once, under [faults]
  sed -i -e "/^${1%% =*} *=/d" -e "/^\[faults\]/a $1" "$work/faulty/unit.ini"
  timeout 300 xvfb-run -a "$bin/zelfwupd-tour" --unit "sim:$work/faulty" --pictures "$work/shots" \
    --after-run-only
}

for locale in "${locales[@]}"; do
  language=${locale%%[_.@]*}
  suffix=
  [ "$language" = en ] || suffix="-$language"
  tour "$locale"
  for shot in "$work"/shots/*.png; do
    name=$(basename "$shot" .png)
    mv "$shot" "$out/$name$suffix.png"
  done
done

ls -1 "$out"
