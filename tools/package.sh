#!/usr/bin/env bash
# Builds the Debian package of the updater, and checks it.
#
#   tools/package.sh                  Release build in build/package, then
#                                     build/package/zelfwupd_<version>_<arch>.deb
#   tools/package.sh --install-check  the same, then installs it with apt-get,
#                                     updates a simulated unit with the
#                                     installed programs and sample package,
#                                     and removes it again (needs root)
#   tools/package.sh --build-dir DIR --out DIR [--compression none|gzip|xz]
#                    [--no-depends]   packages a tree that is already built
#                                     (--no-depends: without a Depends line, for
#                                     a package only ever unpacked; reading
#                                     sanitized programs takes minutes)
#   tools/package.sh --check-root ROOT
#                                     updates a simulated unit with the programs
#                                     and sample package under ROOT/usr (an
#                                     unpacked or, with ROOT=/, installed package)
#
# The package holds what "cmake --install" places under /usr: the programs and
# language libraries in lib/zelfwupd (linked from bin), the sample package and
# sample unit in share/zelfwupd, the udev rule, the desktop file, icons, MIME
# type and metainfo. Its dependencies are read from the programs by
# dpkg-shlibdeps.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "package.sh: $*" >&2; exit 1; }

# --- the package -----------------------------------------------------------

# Stages the installed tree of build folder $1 and builds the .deb in $2;
# prints the package's path.
make_deb() (
  local build=$1 out=$2 compression=$3 with_depends=$4
  local version arch stage depends
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
  arch=$(dpkg --print-architecture)
  mkdir -p "$out"
  stage=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-stage.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$stage'" EXIT
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
  [ -x "$stage/usr/lib/zelfwupd/zelfwupd-cli" ] || die "$build has no zelfwupd-cli to install"

  depends=""
  [ "$with_depends" = yes ] && depends=$(shlib_depends "$stage")
  mkdir -p "$stage/DEBIAN"
  {
    echo "Package: zelfwupd"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: Dunvarro <support@dunvarro.com>"
    echo "Section: utils"
    echo "Priority: optional"
    [ -n "$depends" ] && echo "Depends: $depends"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
    echo "Homepage: https://www.dunvarro.com/"
    echo "Description: firmware and content updater for handheld GPS units"
    echo " Installs an update package on a handheld GPS unit connected over USB:"
    echo " a three-page wizard (zelfwupd) and a terminal front end (zelfwupd-cli)"
    echo " on one update engine, with a sample package and a simulated unit to"
    echo " try it on."
  } >"$stage/DEBIAN/control"
  # dpkg-deb refuses group-writable control folders (umask 002)
  chmod -R u+rwX,go+rX,go-w "$stage"

  local deb="$out/zelfwupd_${version}_${arch}.deb"
  dpkg-deb --root-owner-group -Z"$compression" --build "$stage" "$deb" >/dev/null
  echo "$deb"
)

# The Depends line for the ELF programs in the staged tree $1 (empty without
# dpkg-shlibdeps).
shlib_depends() {
  local stage=$1 work programs=()
  command -v dpkg-shlibdeps >/dev/null || return 0
  for f in "$stage"/usr/lib/zelfwupd/*; do
    [ -f "$f" ] && [ -x "$f" ] && programs+=("$f")
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-shlibs.XXXXXX")
  # dpkg-shlibdeps reads the source package's control file
  mkdir -p "$work/debian"
  printf 'Source: zelfwupd\n\nPackage: zelfwupd\nArchitecture: any\n' >"$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O "${programs[@]}" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
  rm -rf "$work"
}

# --- the check -------------------------------------------------------------

# Runs zelfwupd-cli from ROOT/usr/bin against a new default simulated unit
# with the sample package in ROOT/usr/share/zelfwupd, as a user who cannot
# write that folder: the NAND backup must go to the state folder, by the
# unit's serial number.
check_root() (
  local root=${1%/}
  local cli=$root/usr/bin/zelfwupd-cli wizard=$root/usr/bin/zelfwupd
  local package=$root/usr/share/zelfwupd/sample-package
  local serial=2731ABCDEFGHIJK
  [ -x "$cli" ] || die "no $cli"
  [ -f "$package/zelFWUpd.xml" ] || die "no sample package in $package"

  local work as_user=()
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-check.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  mkdir -p "$work/home" "$work/run"
  if [ "$(id -u)" -eq 0 ]; then
    # root may write anywhere: the run goes as an unprivileged user
    chown -R 65534:65534 "$work"
    chmod 755 "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  else
    # an unpacked package belongs to its user; installed, it would not
    chmod -R a-w "$package"
    # shellcheck disable=SC2064
    trap "chmod -R u+w '$package'; rm -rf '$work'" EXIT
  fi
  run() {
    (cd "$work/run" && env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
       XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
       ZELFW_CLOCK=instant ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
       ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} "${as_user[@]}" "$@")
  }

  local version
  version=$(run "$cli" --version)
  echo "== $version"
  if [ -x "$wizard" ]; then
    version=$(run "$wizard" --version)
    echo "== $version"
  fi
  echo "== zelfwupd-cli update --package-dir $package"
  local status=0
  run "$cli" update --package-dir "$package" || status=$?
  local log=$work/run/zelFWUpd.log backup=$work/state/zelfwupd/$serial.Nand.bkp
  [ "$status" -eq 0 ] || { cat "$log" >&2 || true; die "update ended with status $status"; }
  [ -s "$work/data/zelfwupd/sim-unit/fs/HDD/APP/Settings.ini" ] ||
    die "the default unit was not made from the installed sample unit"
  [ -s "$backup" ] || die "no NAND backup in $backup"
  [ ! -e "$package/Nand.bkp" ] || die "NAND backup written into the package: $package/Nand.bkp"
  tr -d '\r' <"$log" | grep -qxF "The NAND backup is kept in $backup" ||
    die "the log does not say where the NAND backup is"
  echo "== update complete; NAND backup in $backup"
)

# --- the commands ------------------------------------------------------------

build_release() {
  local build=$SRC/build/package launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELFW_BUILD_TESTS=OFF \
    -DZELFW_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" >&2
  make_deb "$build" "$build" xz yes
}

build_dir="" out="" compression=xz with_depends=yes
case "${1:-}" in
  "")
    "$SRC/tools/deps.sh"
    build_release
    ;;
  --install-check)
    "$SRC/tools/deps.sh"
    [ "$(id -u)" -eq 0 ] || die "--install-check installs the package: run it as root"
    dpkg-query -W zelfwupd >/dev/null 2>&1 && die "zelfwupd is installed already; remove it first"
    deb=$(build_release)
    echo "== apt-get install $deb"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
    status=0
    (check_root /) || status=$?
    echo "== apt-get remove zelfwupd"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge zelfwupd
    [ ! -e /usr/lib/zelfwupd ] || die "/usr/lib/zelfwupd is left after removal"
    exit "$status"
    ;;
  --check-root)
    [ $# -eq 2 ] || die "usage: --check-root ROOT"
    check_root "$2"
    ;;
  *)
    while [ $# -gt 0 ]; do
      case "$1" in
        --build-dir) build_dir=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --compression) compression=$2; shift 2 ;;
        --no-depends) with_depends=no; shift ;;
        *) die "unknown argument: $1" ;;
      esac
    done
    if [ -z "$build_dir" ] || [ -z "$out" ]; then die "usage: --build-dir DIR --out DIR"; fi
    make_deb "$build_dir" "$out" "$compression" "$with_depends"
    ;;
esac
