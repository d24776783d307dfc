#!/usr/bin/env bash
# Sets up, builds and runs the main job: a full update of the sample package
# onto a fresh simulated unit of model 2731 (so the NAND step runs), then says
# where the log is and what changed on the unit, and what each change is.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
# only what building and running the program needs; the test command installs the rest
tools/deps.sh --build
BUILD=${ZELFW_DEMO_BUILD:-build/release}
# in batches of sources (as the test command's builds, which run every test on
# code batched the same way): a third of the compile time of file by file
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELFW_BUILD_TESTS=OFF \
  -DZELFW_BUILD_BENCH=OFF -DZELFW_UNITY_BUILD=ON >/dev/null
# the terminal front end, its language libraries and the staged sample package
cmake --build "$BUILD" --target zelfwupd-cli -j"$(nproc)"
BIN=$SRC/$BUILD/bin
CLI=$BIN/zelfwupd-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-demo.XXXXXX")
UNIT=$WORK/unit
echo
echo "== a fresh simulated unit of model 2731 in $UNIT"
"$CLI" sim-unit create "$UNIT" --model 2731 --nand 512x2048 --files "$SRC/examples/unit/fs"

# The desktop map product's settings with one backup route stored scaled, so
# the finalization has something to convert.
export ZELFW_SETTINGS=$WORK/registry.ini
# the unit's journal, lock and NAND backup are kept by serial in the state folder
export XDG_STATE_HOME=$WORK/state
mkdir -p "$WORK/Wayloft/Backups"
printf '[SOFTWARE\\Dunvarro\\Wayloft Manager]\nMyGPS="%s"\n' "$WORK/Wayloft" >"$ZELFW_SETTINGS"
cat >"$WORK/Wayloft/Backups/Trip.bck" <<'GPX'
<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="demo">
  <rte><name>Trip</name><rtept lat="4550170" lon="-7356730"/><rtept lat="45.5" lon="-73.6"/></rte>
</gpx>
GPX

snapshot() { (cd "$UNIT" && find fs firmware -type f -exec sha256sum {} + | sort -k2); }
snapshot >"$WORK/before.txt"
cp "$UNIT/fs/HDD/APP/Settings.ini" "$WORK/Settings.before.ini"
cp "$UNIT/nand.img" "$WORK/nand.before.img"

echo
echo "== zelfwupd-cli update (package in $BIN)"
status=0
(cd "$WORK" && "$CLI" update --unit "sim:$UNIT") || status=$?

snapshot >"$WORK/after.txt"
echo
echo "== log: $WORK/zelFWUpd.log"
echo "== what changed on the unit:"
# What each change is, for the sample package of examples/package/zelFWUpd.xml
# run onto the sample unit; a change it does not explain is marked.
what_is() {
  local change=$1 file=$2
  case "$change $file" in
    "added fs/FW"*.tmp)
      echo "the device handler's copy (zelFWSys.dll), which the next update removes" ;;
    "changed fs/HDD/APP/Welcome.txt") echo "replaced by the package's payload/Welcome.txt" ;;
    "removed fs/HDD/APP/Obsolete.dat") echo "removed by the package" ;;
    "added fs/HDD/MAPS/Regions.idx") echo "the package's payload/Regions.idx, installed by its transaction" ;;
    "removed fs/HDD/MAPS/OldRegions.idx") echo "removed by the package's transaction" ;;
    "changed fs/HDD/APP/Settings.ini") echo "edited by the package's transaction (below)" ;;
    "added firmware/"*.img) echo "the package's firmware image payload/os.img, which the unit installed" ;;
    "added firmware/install.log" | "changed firmware/install.log") echo "the unit's list of installed images (below)" ;;
    *) echo "(not a change the sample package makes)" ;;
  esac
}
join -j 2 -a 1 -a 2 -e - -o 0,1.1,2.1 "$WORK/before.txt" "$WORK/after.txt" |
  while read -r file old new; do
    if [ "$old" = - ]; then change=added
    elif [ "$new" = - ]; then change=removed
    elif [ "$old" != "$new" ]; then change=changed
    else continue; fi
    printf '  %-8s %-28s %s\n' "$change" "$file" "$(what_is "$change" "$file")"
  done
echo "== Settings.ini (before -> after):"
diff <(tr -d '\r' <"$WORK/Settings.before.ini") <(tr -d '\r' <"$UNIT/fs/HDD/APP/Settings.ini") | sed 's/^/  /' || true
echo "== firmware installed:"
sed 's/^/  /' "$UNIT/firmware/install.log" 2>/dev/null || echo "  none"
echo "== NAND: $(cmp -s "$WORK/nand.before.img" "$UNIT/nand.img" && echo "rewritten from its backup, contents unchanged" || echo "CHANGED")" \
  "(backup: $(ls "$XDG_STATE_HOME"/zelfwupd/*.Nand.bkp 2>/dev/null | head -n 1))"
echo "== unit state:" $(tr '\n' ' ' <"$UNIT/state.ini")
echo "== route file on the PC:"
grep -o '<rtept[^>]*>' "$WORK/Wayloft/Backups/Trip.bck" | sed 's/^/  /'
exit "$status"
