#!/usr/bin/env bash
# Runs the real wizard, driven by zelfwupd-tour (the wizard with a script in
# place of a user), under xvfb-run against simulated units and saves a
# picture of each page to docs/screenshots/: the welcome page without and
# with a unit and with a unit of another model, the agreement, the progress
# page mid-run, after a completed run, after failed ones (a unit that
# corrupts uploads, so the device handler arrives damaged; a package signed
# with a key this PC does not trust; a unit another program holds locked; a
# unit that rejects the firmware image), after one whose unit was pulled
# out, and after one that finished with its transaction undone (a write
# inside it fails).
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

  # the picture after the run is named after how it ended, or as given
  after_run "" "corrupt_upload = yes"
  # the cable pulled while the sample package's files are copied
  after_run "" "drop_link_at_call = 60"
  # the first write after the device handler's copy, inside the transaction,
  # fails with "disk full"
  after_run "" "WriteFile = 2:112"
  # the unit answers the firmware image's installation (the 7th call of the
  # handler on a NAND of 4 blocks) with "CRC error": the image arrived damaged
  after_run progress-failed-image-rejected "Invoke = 7:23" --nand 4x2048 --scan-polls 0 --format-polls 0
  refused_package_run
  locked_unit_run

  # a unit of another model: Next stays off, and the page says why
  rm -rf "$work/other"
  "$bin/zelfwupd-cli" sim-unit create "$work/other" --model 2742 >/dev/null
  timeout 300 xvfb-run -a "$bin/zelfwupd-tour" --unit "sim:$work/other" --pictures "$work/shots" \
    --welcome-only --picture-name welcome-mismatch
}

# One run of the wizard against a fresh unit (made with the options after
# the fault) with the given fault, pictured once it has ended as NAME (empty:
# named after how it ended).
after_run() {
  local name=$1 fault=$2
  shift 2
  rm -rf "$work/faulty"
  "$bin/zelfwupd-cli" sim-unit create "$work/faulty" "$@" >/dev/null
  # the fault's key once, under [faults]
  sed -i -e "/^${fault%% =*} *=/d" -e "/^\[faults\]/a $fault" "$work/faulty/unit.ini"
  timeout 300 xvfb-run -a "$bin/zelfwupd-tour" --unit "sim:$work/faulty" --pictures "$work/shots" \
    --after-run-only ${name:+--picture-name "$name"} ${package_dir:+--package-dir "$package_dir"}
}

# The sample package signed with a key this PC does not trust: the run
# refuses it before the unit is touched (the tour goes on past the welcome
# page, which already says so, to picture the run's own refusal).
refused_package_run() {
  local package="$work/refused-package"
  rm -rf "$package"
  mkdir -p "$package"
  cp -r "$bin/zelFWUpd.xml" "$bin/zelFWSys.dll" "$bin/License.rtf" "$bin/payload" "$package/"
  openssl genpkey -algorithm ed25519 -out "$work/stranger.key" 2>/dev/null
  "$bin/zelfwupd-cli" package sign --key "$work/stranger.key" "$package" >/dev/null
  package_dir=$package after_run progress-failed-refused "corrupt_upload = no"
}

# Another program holds the unit's lock (and has written its process id in
# it, as a run does) while the wizard starts its run.
locked_unit_run() {
  rm -rf "$work/faulty"
  "$bin/zelfwupd-cli" sim-unit create "$work/faulty" >/dev/null
  local serial
  serial=$(sed -n 's/^serial *= *//p' "$work/faulty/unit.ini")
  local lock="$XDG_STATE_HOME/zelfwupd/$serial.lock"
  mkdir -p "$XDG_STATE_HOME/zelfwupd"
  chmod 700 "$XDG_STATE_HOME" "$XDG_STATE_HOME/zelfwupd"
  (umask 077 && : >"$lock")
  flock "$lock" bash -c 'echo $$ >"$1"; exec timeout 300 xvfb-run -a "$2/zelfwupd-tour" \
      --unit "sim:$3" --pictures "$4" --after-run-only --picture-name progress-failed-locked' \
    _ "$lock" "$bin" "$work/faulty" "$work/shots"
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
