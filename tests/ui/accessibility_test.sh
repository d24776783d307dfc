#!/usr/bin/env bash
# The wizard under Xvfb with the desktop's accessibility bus (at-spi2-core
# on a session bus of its own), read and driven by accessibility_test.py as
# a screen reader would: once to a finished run, once to a failed one (a
# unit that corrupts uploads).
#
#   accessibility_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_STATE_HOME="$work/state" ZELFW_SETTINGS="$work/settings.ini" HOME="$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Qt's bridge to the accessibility bus, whatever the desktop would say
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
unset QT_QPA_PLATFORM
# Qt's and D-Bus's own allocations at exit are not the program's
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1

for outcome in finished failed; do
  "$bin/zelfwupd-cli" sim-unit create "$work/unit-$outcome" --scan-polls 0 --format-polls 0 >/dev/null
done
sed -i -e '/^corrupt_upload *=/d' -e '/^\[faults\]/a corrupt_upload = yes' "$work/unit-failed/unit.ini"

# one display and one accessibility bus for both runs; the display's number
# starts from a random one, so that another xvfb-run starting at the same
# moment (a screenshot tour, another checkout's tests) does not race for it
timeout 300 xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 1024x768x24" dbus-run-session -- bash -c '
  for outcome in finished failed; do
    "$1/zelfwupd" --unit "sim:$2/unit-$outcome" "$1" & wizard=$!
    status=0
    /usr/bin/python3 "$3/accessibility_test.py" "$outcome" || status=$?
    if [ $status -ne 0 ]; then kill $wizard 2>/dev/null; exit $status; fi
    wait $wizard || { echo "the wizard did not end cleanly after a $outcome run"; exit 1; }
  done' _ "$bin" "$work" "$here"
