#!/usr/bin/env bash
# Several units at once against one after the other: four simulated units,
# each given a package with one large payload file, updated by one
# "zelfwupd-cli update --unit A --unit B ..." (one child process per unit)
# and by four single-unit runs in a row. Every round starts from fresh units.
#
#   bench/parallel_units.sh [BUILD [ROUNDS]]   (default build/release-bench, 3)
#
# BUILD is a Release build with zelfwupd-cli and the language libraries in
# BUILD/bin (cmake -DCMAKE_BUILD_TYPE=Release). $ZELFW_BENCH_BYTES sets the
# payload's size (default 256 MiB), $ZELFW_BENCH_UNITS the number of units
# (default 4). Each figure is the best of ROUNDS runs.
set -euo pipefail
BUILD=${1:-build/release-bench}
ROUNDS=${2:-3}
BYTES=${ZELFW_BENCH_BYTES:-268435456}
UNITS=${ZELFW_BENCH_UNITS:-4}
bin=$(cd "$BUILD/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelfw-parallel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZELFW_CLOCK=instant ZELFW_SETTINGS="$work/settings.ini" XDG_STATE_HOME="$work/state"

mkdir -p "$work/package/payload"
head -c "$BYTES" /dev/urandom >"$work/package/payload/data.bin"
cp "$bin/zelFWSys.dll" "$work/package/"
cat >"$work/package/zelFWUpd.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="1234" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="data.bin" source-path="payload" target-path="\\HDD\\APP"/>
</zelFWUpdate>
XML

# Fresh units u1..uN with serial numbers of their own.
make_units() {
  rm -rf "$work"/u* "$work/logs" "$work/state"
  for i in $(seq "$UNITS"); do
    "$bin/zelfwupd-cli" sim-unit create "$work/u$i" --model 1234 --serial "1234UNIT$i" \
      --hdd-size $((BYTES * 2 + (64 << 20))) >/dev/null
  done
}

# Seconds one way of updating all units takes.
run_once() {  # parallel | serial
  make_units
  sync
  local start end units=()
  for i in $(seq "$UNITS"); do units+=(--unit "sim:$work/u$i"); done
  start=$(date +%s.%N)
  case $1 in
    parallel) "$bin/zelfwupd-cli" update "$work/package" --logs "$work/logs" "${units[@]}" >/dev/null ;;
    serial)
      for i in $(seq "$UNITS"); do
        mkdir -p "$work/logs/$i"
        (cd "$work/logs/$i" && "$bin/zelfwupd-cli" update "$work/package" --unit "sim:$work/u$i" >/dev/null)
      done
      ;;
  esac
  end=$(date +%s.%N)
  for i in $(seq "$UNITS"); do cmp -s "$work/package/payload/data.bin" "$work/u$i/fs/HDD/APP/data.bin"; done
  echo "$end - $start" | bc -l
}

best() {  # parallel | serial
  local t best=
  for _ in $(seq "$ROUNDS"); do
    t=$(run_once "$1")
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}

serial=$(best serial)
parallel=$(best parallel)
printf '%d units, %d MiB each, %d cores\n' "$UNITS" $((BYTES >> 20)) "$(nproc)"
printf 'one after the other %7.2f s\nin parallel         %7.2f s\nspeed-up            %7.2f\n' \
  "$serial" "$parallel" "$(echo "$serial / $parallel" | bc -l)"
