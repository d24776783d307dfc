#!/usr/bin/env bash
# An update over a simulated link against the link's floor: the time the
# link itself takes for the run's calls and bytes (each call's latency, the
# bytes written at the write rate and read back at the read rate), which
# the simulated unit writes into link.log. On the real clock, for one large
# file and for 1,000 files of 4 KiB, on each preset.
#
#   bench/link_floor.sh [BUILD [PRESETS [BIG_MIB]]]
#   (default build/rel, "usb2-storage slow-device", 256)
#
# BUILD is a Release build with zelfwupd-cli and the language libraries in
# BUILD/bin. The wall time counts the whole program, its start included.
# Three floors:
#   link     every call the run made (ours included: the read-back, the
#            unit's mark) at the link's latency, and its bytes at its rates;
#   +waits   that and the fixed wait of 0.5 s the connection makes after
#            every OpenConnection, which no link can take away;
#   protocol +waits without our own calls (the read-back's opens, reads and
#            closes, the mark's three), but with the bytes read back: what the
#            update's own call sequence costs on that link.
set -euo pipefail
BUILD=${1:-build/rel}
PRESETS=${2:-"usb2-storage slow-device"}
BIG_MIB=${3:-256}
bin=$(cd "$BUILD/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelfw-link-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZELFW_SETTINGS="$work/settings.ini" XDG_STATE_HOME="$work/state"
unset ZELFW_CLOCK

# package DIR COUNT BYTES: COUNT payload files of BYTES in 20 folders of \HDD\MAPS.
make_package() {
  local dir=$1 count=$2 bytes=$3 i
  mkdir -p "$dir/payload"
  cp "$bin/zelFWSys.dll" "$dir/"
  head -c "$bytes" /dev/urandom >"$work/block"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<zelFWUpdate target-model="1234" device-handler="zelFWSys.dll">'
    for i in $(seq 1 "$count"); do
      mkdir -p "$dir/payload/d$((i % 20))"
      cp "$work/block" "$dir/payload/d$((i % 20))/f$i.map"
      echo "<zelFWUpdateFile file=\"f$i.map\" source-path=\"payload\\d$((i % 20))\" target-path=\"\\HDD\\MAPS\\d$((i % 20))\"/>"
    done
    echo '</zelFWUpdate>'
  } >"$dir/zelFWUpd.xml"
}

make_package "$work/big" 1 $((BIG_MIB << 20))
make_package "$work/many" 1000 4096

# our own calls per run: each file's read-back (open, its reads, close: one
# read for a file smaller than READ_BACK_BLOCK, else a read a block and the
# one that finds the end) and the mark's three
READ_BACK_BLOCK=${READ_BACK_BLOCK:-1048576}
our_calls() {
  local files=$1 bytes=$2 reads
  reads=$((bytes < READ_BACK_BLOCK ? 1 : (bytes + READ_BACK_BLOCK - 1) / READ_BACK_BLOCK + 1))
  echo $((files * (2 + reads) + 3))
}

printf '%-13s %-14s %9s %9s %7s %9s %7s %9s %7s\n' preset package seconds link ratio +waits ratio protocol ratio
for preset in $PRESETS; do
  for package in big many; do
    rm -rf "$work/unit" "$work/state"
    "$bin/zelfwupd-cli" sim-unit create "$work/unit" --model 1234 --serial 1234LINKFLOOR \
      --hdd-size $((2 << 30)) --object-store-size $(((BIG_MIB + 64) << 20)) >/dev/null
    printf '\n[link]\npreset = %s\n' "$preset" >>"$work/unit/unit.ini"
    sync
    start=$(date +%s.%N)
    (cd "$work/$package" && "$bin/zelfwupd-cli" update . --unit "sim:$work/unit" >/dev/null 2>&1)
    end=$(date +%s.%N)
    openings=$(grep -c . "$work/unit/link.log")
    floor=$(awk '{ us += $2 } END { printf "%.3f", us / 1e6 }' "$work/unit/link.log")
    latency_us=$(awk -v p="$preset" 'BEGIN { print (p == "slow-device" ? 5000 : 1000) }')
    if [ "$package" = big ]; then ours=$(our_calls 1 $((BIG_MIB << 20))); else ours=$(our_calls 1000 4096); fi
    waits=$(echo "$floor + 0.5 * $openings" | bc -l)
    protocol=$(echo "$waits - $ours * $latency_us / 1000000" | bc -l)
    seconds=$(echo "$end - $start" | bc -l)
    name=$([ "$package" = big ] && echo "1 x $BIG_MIB MiB" || echo "1000 x 4 KiB")
    printf '%-13s %-14s %9.2f %9.2f %7.3f %9.2f %7.3f %9.2f %7.3f\n' "$preset" "$name" "$seconds" \
      "$floor" "$(echo "$seconds / $floor" | bc -l)" "$waits" "$(echo "$seconds / $waits" | bc -l)" \
      "$protocol" "$(echo "$seconds / $protocol" | bc -l)"
  done
done
