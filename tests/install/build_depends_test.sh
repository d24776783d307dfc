#!/usr/bin/env bash
# debian/control's Build-Depends and the build packages tools/deps.sh
# installs name the same packages, and debian/changelog's version is the
# project's.
set -euo pipefail
src=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# the names of Build-Depends, without versions; debhelper-compat is debhelper's
control=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed '$d' |
  sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' |
  sed 's/^debhelper-compat$/debhelper/' | sort)
deps=$("$src/tools/deps.sh" --print-build-depends | sort)
[ "$control" = "$deps" ] || fail "debian/control and tools/deps.sh differ:
$(diff <(echo "$control") <(echo "$deps"))"

changelog=$(sed -n '1s/^zelfwupd (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "$changelog" = "$version" ] ||
  fail "debian/changelog is at $changelog, the project at $version: add a changelog entry"
echo "ok"
