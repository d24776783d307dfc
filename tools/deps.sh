#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: apt-get runs
# only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl1-mesa-dev libxml2-dev libfmt-dev libcli11-dev
  libudev-dev umockdev libumockdev-dev
  llvm-14 lld-14 clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick hyperfine
  libisal-dev libboost-dev
  qt6-translations-l10n
  appstream
  libssl-dev openssl
)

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
