#!/usr/bin/env bash
# Both programs say the project's version; the wizard's --help lists its
# options, the package argument among them. Neither needs a display for this.
set -euo pipefail
bin=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$bin/zelfwupd-cli" --version)
[ "$out" = "zelfwupd-cli $version" ] || fail "zelfwupd-cli --version: '$out'"

if [ -x "$bin/zelfwupd" ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/zelfwupd" --version)
  [ "$out" = "zelfwupd $version" ] || fail "zelfwupd --version: '$out'"
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/zelfwupd" --help)
  for option in "package" "--package-dir" "--unit" "--version" "--help"; do
    grep -qe "$option" <<<"$help" || fail "zelfwupd --help does not list $option:
$help"
  done
  # a package folder and --package-dir name the same thing: not both
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin/zelfwupd" --package-dir "$bin" "$bin" >/dev/null 2>&1 ||
    status=$?
  [ "$status" -ne 0 ] || fail "zelfwupd took both a package and --package-dir"
fi
echo "ok"
