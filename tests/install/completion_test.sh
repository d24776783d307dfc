#!/usr/bin/env bash
# The bash completion of zelfwupd-cli, run as bash runs it on Tab: each case
# sets the words typed so far and compares what the completion offers.
set -uo pipefail
src=$1
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "SKIP: bash-completion is missing"
  exit 77
fi
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck source=../../data/zelfwupd-cli.bash
source "$src/data/zelfwupd-cli.bash"
# compopt works only while bash itself completes
compopt() { :; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p units/alpha units/beta pkg/sub
touch pkg/zelFWUpd.xml pkg/License.rtf key.pem notes.txt

failures=0
# expect LINE WANTED: LINE is the command line up to the cursor (a trailing
# space starts a new word); WANTED the offers, sorted, space-separated.
expect() {
  local line=$1 wanted=$2 got
  # bash splits the line at spaces, and at the colon of "sim:"
  read -r -a COMP_WORDS <<<"${line//:/ : }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _zelfwupd_cli zelfwupd-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: '$line': offered '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "zelfwupd-cli " "history journal key mark nand package sim-unit update"
expect "zelfwupd-cli -" "--help --version -V -h"
expect "zelfwupd-cli pa" "package"
expect "zelfwupd-cli package " "check sign"
expect "zelfwupd-cli journal " "discard show"
expect "zelfwupd-cli sim-unit " "create plug unplug"
expect "zelfwupd-cli update --d" "--dry-run"
expect "zelfwupd-cli update --re" "--require-signature"
expect "zelfwupd-cli --unit sim:x update --j" "--json"
expect "zelfwupd-cli sim-unit create --f" "--files --format-polls"
expect "zelfwupd-cli nand restore --" "--from --help --package-dir --unit --yes"
expect "zelfwupd-cli mark " "clear show"
expect "zelfwupd-cli history --from " "desk pc"
expect "zelfwupd-cli history --outcome int" "interrupted"
# units: the two kinds, then the folders after sim:
expect "zelfwupd-cli update --unit " "sim: usb:"
expect "zelfwupd-cli update --unit sim:units/" "units/alpha/ units/beta/"
expect "zelfwupd-cli update --unit sim:units/a" "units/alpha/"
# package folders and their zelFWUpd.xml, no other files
expect "zelfwupd-cli update pkg/" "pkg/sub pkg/zelFWUpd.xml"
expect "zelfwupd-cli package check p" "pkg"
expect "zelfwupd-cli update --package-dir " "pkg units"
# the package argument is given once
expect "zelfwupd-cli update pkg " ""
expect "zelfwupd-cli package sign --key k" "key.pem"
expect "zelfwupd-cli sim-unit plug u" "units"
expect "zelfwupd-cli sim-unit create --model " ""

[ "$failures" -eq 0 ] || exit 1
echo "ok"
