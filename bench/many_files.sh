#!/usr/bin/env bash
# Many small files: packages of 1,000 and 10,000 files of 4 KiB, spread over
# 20 folders of \HDD\MAPS, updated onto fresh simulated units, once as
# top-level zelFWUpdateFile elements and once inside one transaction. The
# same files are also copied into a PC folder with an fsync per file, the
# least a durable copy costs. A package of 10,000 elements is checked too
# ("package check", which loads, validates and prints the plan).
#
#   bench/many_files.sh [BUILD [COUNTS]]   (default build/rel, "1000 10000")
#
# BUILD is a Release build with zelfwupd-cli and the language libraries in
# BUILD/bin. Needs strace and GNU time (/usr/bin/time) for the fsync counts
# and the peak memory; both are left out when missing.
set -euo pipefail
BUILD=${1:-build/rel}
COUNTS=${2:-"1000 10000"}
bin=$(cd "$BUILD/bin" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelfw-many-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZELFW_CLOCK=instant ZELFW_SETTINGS="$work/settings.ini"
have_strace=$(command -v strace >/dev/null && echo yes || echo no)
have_time=$([ -x /usr/bin/time ] && echo yes || echo no)

# package DIR COUNT top|transaction: COUNT payload files and the XML naming them.
make_package() {
  local dir=$1 count=$2 form=$3 i
  mkdir -p "$dir/payload"
  cp "$bin/zelFWSys.dll" "$dir/"
  for i in $(seq 0 19); do mkdir -p "$dir/payload/d$i"; done
  head -c 4096 /dev/urandom >"$work/block"
  for i in $(seq 1 "$count"); do cp "$work/block" "$dir/payload/d$((i % 20))/f$i.map"; done
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<zelFWUpdate target-model="1234" device-handler="zelFWSys.dll">'
    [ "$form" = transaction ] && echo '<zelFWUpdateTransaction>'
    for i in $(seq 1 "$count"); do
      echo "<zelFWUpdateFile file=\"f$i.map\" source-path=\"payload\\d$((i % 20))\" target-path=\"\\HDD\\MAPS\\d$((i % 20))\"/>"
    done
    [ "$form" = transaction ] && echo '</zelFWUpdateTransaction>'
    echo '</zelFWUpdate>'
  } >"$dir/zelFWUpd.xml"
}

# A fresh unit at $work/unit, large enough for the biggest package.
fresh_unit() {
  rm -rf "$work/unit" "$work/state" "$work/logs"
  mkdir -p "$work/logs"
  "$bin/zelfwupd-cli" sim-unit create "$work/unit" --model 1234 --serial 1234MANYFILES \
    --hdd-size $((1 << 30)) --object-store-size $((256 << 20)) >/dev/null
}

seconds() { echo "$2 - $1" | bc -l; }
# The load average of the last minute: the machine may be shared.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# The update of package dir onto a fresh unit: seconds.
time_update() {
  fresh_unit
  sync
  local start end
  start=$(date +%s.%N)
  (cd "$work/logs" && XDG_STATE_HOME="$work/state" \
    "$bin/zelfwupd-cli" update "$1" --unit "sim:$work/unit" >/dev/null 2>&1)
  end=$(date +%s.%N)
  seconds "$start" "$end"
}

# fsync and fdatasync calls of the same update, from strace -c.
count_fsyncs() {
  [ "$have_strace" = yes ] || { echo "-"; return; }
  fresh_unit
  (cd "$work/logs" && XDG_STATE_HOME="$work/state" strace -f -c -o "$work/strace.txt" \
    "$bin/zelfwupd-cli" update "$1" --unit "sim:$work/unit" >/dev/null 2>&1)
  awk '$NF == "fsync" || $NF == "fdatasync" { n += $4 } END { print n + 0 }' "$work/strace.txt"
}

# Peak resident memory in KiB of a command.
peak_kib() {
  [ "$have_time" = yes ] || { echo "-"; return; }
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

peak_update() {
  fresh_unit
  (cd "$work/logs" && XDG_STATE_HOME="$work/state" peak_kib \
    "$bin/zelfwupd-cli" update "$1" --unit "sim:$work/unit")
}

# The same files copied into a PC folder with an fsync per file: seconds.
time_fsync_copy() {
  rm -rf "$work/copy"
  mkdir -p "$work/copy"
  sync
  local start end
  start=$(date +%s.%N)
  (cd "$1/payload" && find . -type f -print0 | python3 -c '
import os, sys
dst = sys.argv[1]
for rel in sys.stdin.buffer.read().split(b"\0"):
    if not rel: continue
    target = os.path.join(dst.encode(), rel)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(rel, "rb") as src, open(target, "wb") as out:
        out.write(src.read())
        out.flush()
        os.fsync(out.fileno())
' "$work/copy")
  end=$(date +%s.%N)
  seconds "$start" "$end"
}

time_check() {
  local start end
  start=$(date +%s.%N)
  "$bin/zelfwupd-cli" package check --package-dir "$1" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  seconds "$start" "$end"
}

printf 'cores %d, TMPDIR %s\n\n' "$(nproc)" "${TMPDIR:-/tmp}"
printf '%-12s %6s %10s %10s %7s %8s %9s %9s %9s %6s\n' form files 'ms/file' 'copy ms' ratio fsync/f 'peak KiB' 'xml KiB' 'check s' load
declare -A per_file
for form in top transaction; do
  for count in $COUNTS; do
    pkg="$work/pkg-$form-$count"
    make_package "$pkg" "$count" "$form"
    update_s=$(time_update "$pkg")
    copy_s=$(time_fsync_copy "$pkg")
    fsyncs=$(count_fsyncs "$pkg")
    peak=$(peak_update "$pkg")
    check_s=$(time_check "$pkg")
    xml_kib=$(($(stat -c %s "$pkg/zelFWUpd.xml") / 1024))
    ms=$(echo "$update_s * 1000 / $count" | bc -l)
    copy_ms=$(echo "$copy_s * 1000 / $count" | bc -l)
    per_file[$form-$count]=$ms
    fsync_per_file=$([ "$fsyncs" = - ] && echo - || echo "scale=2; $fsyncs / $count" | bc -l)
    printf '%-12s %6d %10.3f %10.3f %7.2f %8s %9s %9d %9.2f %6s\n' "$form" "$count" "$ms" "$copy_ms" \
      "$(echo "$ms / $copy_ms" | bc -l)" "$fsync_per_file" "$peak" "$xml_kib" "$check_s" "$(load_now)"
    rm -rf "$pkg"
  done
done
set -- $COUNTS
if [ $# -ge 2 ]; then
  echo
  for form in top transaction; do
    printf '%s: time per file at %d files / at %d files = %.2f\n' "$form" "$2" "$1" \
      "$(echo "${per_file[$form-$2]} / ${per_file[$form-$1]}" | bc -l)"
  done
fi
