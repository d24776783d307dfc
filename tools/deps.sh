#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: apt-get runs
# only when something is missing.
#
#   tools/deps.sh                        what building and testing need
#   tools/deps.sh --build                what building and running the programs need (the demo)
#   tools/deps.sh --packaging            and what tools/package.sh needs besides
#   tools/deps.sh --print-build-depends  prints BUILD_DEPENDS, one a line
set -euo pipefail

# What the programs' Release build needs: the Build-Depends of
# debian/control, which the test debian_build_depends holds to this list
# (debhelper-compat is debhelper's).
BUILD_DEPENDS=(
  debhelper cmake ninja-build pkg-config scdoc
  qt6-base-dev libgl1-mesa-dev libxml2-dev libfmt-dev libcli11-dev
  libudev-dev libssl-dev libsqlite3-dev libpq-dev libxcb1-dev
  llvm-14 lld-14
)

PACKAGES=(
  "${BUILD_DEPENDS[@]}"
  build-essential git dpkg-dev bash-completion
  umockdev libumockdev-dev
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick hyperfine
  libisal-dev libboost-dev
  qt6-translations-l10n
  # the accessibility test: the desktop's accessibility bus and a reader of it
  at-spi2-core dbus-daemon python3-pyatspi gir1.2-atspi-2.0
  appstream
  libssl-dev openssl
  postgresql sqlite3
)

case "${1:-}" in
  --print-build-depends) printf '%s\n' "${BUILD_DEPENDS[@]}"; exit 0 ;;
  --build) PACKAGES=("${BUILD_DEPENDS[@]}" build-essential) ;;
  --packaging) PACKAGES+=(lintian devscripts file) ;;
  "") ;;
  *) echo "deps.sh: unknown argument: $1" >&2; exit 1 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
