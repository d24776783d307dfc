#!/usr/bin/env bash
# The wizard's cost of showing a run against the terminal front end's: both
# run the same package with one large payload file onto a fresh simulated
# unit, and each is timed minus its own run of a package with a 1 KiB file,
# which takes away start-up, the link and the window. The wizard is driven
# by zelfwupd-tour on the offscreen platform; the terminal front end prints
# plain lines into /dev/null.
#
#   bench/wizard_vs_cli.sh [BUILD [ROUNDS]]   (default build/release-bench, 3)
#
# $ZELFW_BENCH_BYTES sets the large file's size (default 512 MiB). Each
# figure is the best of ROUNDS runs.
set -euo pipefail
BUILD=${1:-build/release-bench}
ROUNDS=${2:-3}
BYTES=${ZELFW_BENCH_BYTES:-536870912}
bin=$(cd "$BUILD/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelfw-wizard-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZELFW_CLOCK=instant QT_QPA_PLATFORM=offscreen ZELFW_SETTINGS="$work/settings.ini"

make_package() {  # folder, payload bytes
  mkdir -p "$1/payload"
  head -c "$2" /dev/urandom >"$1/payload/data.bin"
  cp "$bin/zelFWSys.dll" "$1/"
  cat >"$1/zelFWUpd.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="1234" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="data.bin" source-path="payload" target-path="\\HDD\\APP"/>
</zelFWUpdate>
XML
}

# Seconds one run of the program takes on a fresh unit of model 1234.
run_once() {  # program, package
  rm -rf "$work/unit" "$work/zelFWUpd.log"
  "$bin/zelfwupd-cli" sim-unit create "$work/unit" --model 1234 --hdd-size $((BYTES * 2 + (64 << 20))) >/dev/null
  local start end
  start=$(date +%s.%N)
  case $1 in
    cli) (cd "$work" && "$bin/zelfwupd-cli" update --package-dir "$2" --unit "sim:$work/unit" >/dev/null) ;;
    wizard) (cd "$work" && "$bin/zelfwupd-tour" --package-dir "$2" --unit "sim:$work/unit") ;;
  esac
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best() {  # program, package
  local t best=
  for _ in $(seq "$ROUNDS"); do
    t=$(run_once "$1" "$2")
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}

make_package "$work/small" 1024
make_package "$work/large" "$BYTES"
declare -A cost
for program in cli wizard; do
  small=$(best $program "$work/small")
  large=$(best $program "$work/large")
  cost[$program]=$(echo "$large - $small" | bc -l)
  printf '%-7s small %6.2f s  large %6.2f s  cost of the payload %6.2f s\n' \
    "$program" "$small" "$large" "${cost[$program]}"
done
printf 'wizard / terminal: %.2f\n' "$(echo "${cost[wizard]} / ${cost[cli]}" | bc -l)"
