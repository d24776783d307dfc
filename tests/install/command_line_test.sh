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
  # a display that cannot be opened (no server on :4711, a number no xvfb-run of the suite takes) ends with the
  # program's own words, in the user's language, and status 3: never Qt's abort
  for lang in C de_DE.UTF-8; do
    status=0
    err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711 LC_ALL=$lang LANG=$lang \
          "$bin/zelfwupd" --package-dir "$bin" 2>&1 >/dev/null) || status=$?
    [ "$status" -eq 3 ] || fail "zelfwupd on DISPLAY=:4711 ($lang) ended with $status: $err"
    case $lang in
      C) want="The display :4711 could not be opened" ;;
      *) want="Die Anzeige :4711 konnte nicht geöffnet werden" ;;
    esac
    grep -qF "$want" <<<"$err" || fail "zelfwupd on DISPLAY=:4711 ($lang) said: $err"
  done
fi
echo "ok"
