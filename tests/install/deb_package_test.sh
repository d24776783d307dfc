#!/usr/bin/env bash
# The Debian package of this build's own programs (not a Release build: that
# is tools/package.sh's job), unpacked into a temporary folder: it holds every
# installed file, and its zelfwupd-cli updates a simulated unit with its
# sample package.
set -euo pipefail
src=$1 build=$2 gui=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is missing, no Debian package can be built"
  exit 77
fi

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
)
for rc in "$src"/lang/*.rc; do
  code=$(basename "$rc" .rc)
  files+=("usr/lib/zelfwupd/${code^}.dll")
done
if [ "$gui" = ON ]; then
  files+=(
    usr/bin/zelfwupd usr/lib/zelfwupd/zelfwupd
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

if [ "$gui" = ON ]; then
  grep -qx 'Exec=zelfwupd %f' "$work/root/usr/share/applications/zelfwupd.desktop" ||
    fail "the desktop file does not pass the opened file"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.dunvarro.zelfwupd.metainfo.xml"
  fi
fi

"$src/tools/package.sh" --check-root "$work/root"
