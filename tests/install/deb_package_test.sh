#!/usr/bin/env bash
# The Debian package of this build's own programs, made by debian/rules binary
# with the project's debian/ folder but without building again (the full
# Release build is tools/package.sh's job), unpacked into a temporary folder:
# it holds every installed file as debian/ lists it, and its zelfwupd-cli
# updates a simulated unit with its sample package.
set -euo pipefail
src=$1 build=$2 gui=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-buildpackage dh; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is missing, no Debian package can be built"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-deb-test.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# the check runs as an unprivileged user when the test runs as root
chmod 755 "$work"

deb=$("$src/tools/package.sh" --build-dir "$build" --out "$work" --compression none \
  --no-depends)
dpkg-deb -x "$deb" "$work/root"
[ "$(dpkg-deb -f "$deb" Package)" = zelfwupd ] || fail "package name"

files=(
  usr/bin/zelfwupd-cli usr/lib/zelfwupd/zelfwupd-cli
  usr/lib/udev/rules.d/60-zelfwupd.rules
  usr/share/zelfwupd/sample-package/zelFWUpd.xml
  usr/share/zelfwupd/sample-package/License.rtf
  usr/share/zelfwupd/sample-unit/HDD/APP/Settings.ini
  usr/share/man/man1/zelfwupd-cli.1.gz
  usr/share/bash-completion/completions/zelfwupd-cli
  usr/share/doc/zelfwupd/copyright
  usr/share/doc/zelfwupd/changelog.gz
)
for rc in "$src"/lang/*.rc; do
  code=$(basename "$rc" .rc)
  files+=("usr/lib/zelfwupd/${code^}.dll")
done
if [ "$gui" = ON ]; then
  files+=(
    usr/bin/zelfwupd usr/lib/zelfwupd/zelfwupd
    usr/share/man/man1/zelfwupd.1.gz
    usr/share/applications/zelfwupd.desktop
    usr/share/icons/hicolor/64x64/apps/zelfwupd.png
    usr/share/icons/hicolor/256x256/apps/zelfwupd.png
    usr/share/metainfo/com.dunvarro.zelfwupd.metainfo.xml
    usr/share/mime/packages/zelfwupd.xml
  )
fi
for f in "${files[@]}"; do
  [ -e "$work/root/$f" ] || fail "the package lacks /$f"
done
# nothing of the build beside the programs: no tests, no tour
if dpkg-deb -c "$deb" | grep -e "tour" -e "_tests"; then fail "the package holds build-only files"; fi

# the manual page reads as one
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$work/root/usr/share/man/man1/zelfwupd-cli.1.gz" 2>&1)
  for section in NAME SYNOPSIS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -qx "$section" <<<"$page" || fail "zelfwupd-cli(1) has no $section section:
$page"
  done
  # no word is broken at a line's end: options and paths must read whole
  if broken=$(grep -E '[[:alnum:]](-|‐)$' <<<"$page"); then
    fail "zelfwupd-cli(1) hyphenates: $broken"
  fi
  # every exit status --help lists is one the page explains
  statuses=$(sed -n '/^EXIT STATUS$/,/^[A-Z][A-Z ]*$/p' <<<"$page" |
    grep -oE '^       [0-9]+(, [0-9]+)*' | tr -d ' ' | tr ',' '\n')
  listed=$("$work/root/usr/bin/zelfwupd-cli" --help | sed -n 's/^  \([0-9][0-9]*\) .*/\1/p')
  [ -n "$listed" ] || fail "zelfwupd-cli --help lists no exit status"
  for status in $listed; do
    grep -qx "$status" <<<"$statuses" || fail "zelfwupd-cli(1) does not explain exit status $status"
  done
fi

if [ "$gui" = ON ]; then
  grep -qx 'Exec=zelfwupd %f' "$work/root/usr/share/applications/zelfwupd.desktop" ||
    fail "the desktop file does not pass the opened file"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.dunvarro.zelfwupd.metainfo.xml"
  fi
fi

"$src/tools/package.sh" --check-root "$work/root"
