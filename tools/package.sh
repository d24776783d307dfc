#!/usr/bin/env bash
# Builds the Debian package of the updater with dpkg-buildpackage and the
# debian/ folder, and checks it.
#
#   tools/package.sh                  a copy of the source in
#                                     build/package/zelfwupd-<version>, built by
#                                     dpkg-buildpackage -us -uc -b (Release,
#                                     hardened, stripped), gives
#                                     build/package/zelfwupd_<version>_<arch>.deb
#                                     and zelfwupd-dbgsym_<version>_<arch>.deb,
#                                     checked by lintian (no errors, no warnings)
#                                     and by check_programs (stripped, symbols
#                                     in -dbgsym, hardened)
#   tools/package.sh --install-check  the same, then installs it with apt-get,
#                                     updates a simulated unit with the
#                                     installed programs and sample package,
#                                     and removes it again (needs root)
#   tools/package.sh --build-dir DIR --out DIR [--compression none|gzip|xz]
#                    [--no-depends]   packs a tree that is already built,
#                                     through the same debian/ install lists
#                                     with "debian/rules binary" (no .changes),
#                                     as it is (not stripped; --no-depends:
#                                     without a Depends line, for a package
#                                     only ever unpacked, since reading
#                                     sanitized programs takes minutes)
#   tools/package.sh --check-root ROOT
#                                     updates a simulated unit with the programs
#                                     and sample package under ROOT/usr (an
#                                     unpacked or, with ROOT=/, installed package)
#
# The package holds what "cmake --install" places under /usr, as
# debian/zelfwupd.install lists it: the programs and language libraries in
# lib/zelfwupd (linked from bin), the manual pages, the bash completion, the
# sample package and sample unit in share/zelfwupd, the udev rule, the
# desktop file, icons, MIME type and metainfo. Its dependencies are read from
# the programs by dpkg-shlibdeps.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "package.sh: $*" >&2; exit 1; }

# --- the package -----------------------------------------------------------

# The version debian/changelog gives the package, which must be the project's.
package_version() {
  local version project
  version=$(dpkg-parsechangelog -l "$SRC/debian/changelog" -S Version)
  project=$(sed -n 's/^project(zelfwupd VERSION \([^ )]*\).*/\1/p' "$SRC/CMakeLists.txt")
  [ "$version" = "$project" ] ||
    die "debian/changelog says $version, CMakeLists.txt $project: add a changelog entry"
  echo "$version"
}

# Runs dpkg-buildpackage -us -uc -b in the source copy $1 with the
# environment (VAR=VALUE) given after it; its output goes to $1.log, shown on
# failure.
run_dpkg_buildpackage() {
  local tree=$1; shift
  if ! (cd "$tree" && env "$@" dpkg-buildpackage -us -uc -b) >"$tree.log" 2>&1; then
    tail -n 60 "$tree.log" >&2
    die "dpkg-buildpackage failed (all of its output: $tree.log)"
  fi
}

# Packs the built tree $1 into $2 with debian/rules' ZELFW_BUILT_TREE: no
# configure, no build, no strip; prints the package's path.
make_deb() (
  local build=$1 out=$2 compression=$3 with_depends=$4
  local version arch work env
  build=$(cd "$build" && pwd)
  version=$(package_version)
  arch=$(dpkg --print-architecture)
  [ -x "$build/bin/zelfwupd-cli" ] || die "$build has no zelfwupd-cli to install"
  mkdir -p "$out"
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-pack.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  # debian/rules runs in a folder of its own: only debian/ is needed, the
  # install reads the tree it is given
  mkdir "$work/zelfwupd"
  cp -r "$SRC/debian" "$work/zelfwupd/"
  if [ ! -x "$build/bin/zelfwupd" ]; then
    # a tree without the wizard: none of the wizard's desktop files
    grep -v -e applications/ -e icons/ -e metainfo/ -e mime/ "$SRC/debian/zelfwupd.install" \
      >"$work/zelfwupd/debian/zelfwupd.install"
  fi
  # debian/rules binary, the part of dpkg-buildpackage that makes the
  # package: the .changes and .buildinfo it writes besides hash the package
  # three times over and read the whole dpkg database, which costs a test
  # minutes under load and checks nothing the package needs
  env=(ZELFW_BUILT_TREE="$build" ZELFW_DEB_COMPRESSION="$compression"
       DEB_BUILD_OPTIONS="nostrip nocheck" DEB_RULES_REQUIRES_ROOT=no)
  [ "$with_depends" = yes ] || env+=(ZELFW_NO_DEPENDS=1)
  if ! (cd "$work/zelfwupd" && env "${env[@]}" debian/rules binary) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    die "debian/rules binary failed"
  fi
  local deb="$out/zelfwupd_${version}_${arch}.deb"
  mv "$work/zelfwupd_${version}_${arch}.deb" "$deb"
  echo "$deb"
)

# The lintian check of the package's .changes $1: no error, no warning.
check_lintian() {
  local changes=$1
  command -v lintian >/dev/null || die "lintian is missing (tools/deps.sh --packaging)"
  echo "== lintian $changes" >&2
  lintian --info --display-info --fail-on error,warning "$changes" >&2 ||
    die "lintian reports errors or warnings"
}

# The programs of the package $1 and its debug-symbols package $2: stripped,
# their symbols in $2 by build id, and hardened as Debian hardens (stack
# protector, fortified functions, read-only relocations with immediate
# binding, position-independent). hardening-check (devscripts) says so when
# it is installed; control-flow protection is not among Debian 12's flags.
check_programs() (
  local deb=$1 dbgsym=$2 work program id
  [ -f "$dbgsym" ] || die "no debug-symbols package $dbgsym"
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelfwupd-programs.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  dpkg-deb -x "$deb" "$work/deb"
  dpkg-deb -x "$dbgsym" "$work/dbgsym"
  local name kind notes dynamic segments header
  for program in "$work"/deb/usr/lib/zelfwupd/zelfwupd*; do
    name=${program#"$work/deb"}
    # read whole before matching: grep -q ending early would break the pipe
    kind=$(file -b "$program") notes=$(readelf -n "$program") dynamic=$(readelf -d "$program")
    segments=$(readelf -l "$program") header=$(readelf -h "$program")
    [[ $kind == *", stripped"* ]] || die "$name is not stripped"
    id=$(sed -n 's/^ *Build ID: *//p' <<<"$notes")
    [ -n "$id" ] || die "$name has no build id"
    [ -f "$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
      die "$(basename "$dbgsym") has no symbols for $name"
    [[ $dynamic == *BIND_NOW* ]] || die "$name is not bound now"
    [[ $segments == *GNU_RELRO* ]] || die "$name has no RELRO"
    [[ $header == *"DYN (Position-Independent Executable"* ]] || die "$name is not position-independent"
    if command -v hardening-check >/dev/null; then
      echo "== hardening-check $name" >&2
      hardening-check --nocfprotection "$program" >&2 || die "hardening-check: $name is not hardened"
    fi
  done
)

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

# The installed package where the system looks for it: man finds both pages
# and renders them, and bash-completion loads zelfwupd-cli's completion on
# first use.
check_installed() (
  local page text
  for page in zelfwupd zelfwupd-cli; do
    echo "== man $page"
    man -w "$page" >/dev/null || die "man does not find $page(1)"
    text=$(MANWIDTH=80 man "$page" 2>&1) || die "man $page fails: $text"
    grep -qx 'NAME' <<<"$text" || die "man $page shows no page: $text"
  done
  echo "== bash completion of zelfwupd-cli"
  # shellcheck disable=SC2016
  bash -c 'source /usr/share/bash-completion/bash_completion
           __load_completion zelfwupd-cli && complete -p zelfwupd-cli' ||
    die "bash-completion does not load zelfwupd-cli's completion"
)

# --- the commands ------------------------------------------------------------

# Builds the package from a copy of the source in build/package with
# dpkg-buildpackage (Release, hardened, stripped, with a -dbgsym package),
# checks it with lintian and prints the package's path.
build_release() {
  local out=$SRC/build/package version arch tree
  version=$(package_version)
  arch=$(dpkg --print-architecture)
  tree=$out/zelfwupd-$version
  rm -rf "$tree" "$out"/zelfwupd*_"${version}"_*
  mkdir -p "$tree"
  # the source as it stands, without builds and without the git metadata
  tar -C "$SRC" --exclude=./build --exclude=./.git --exclude='./obj-*' \
    --exclude=./debian/zelfwupd --exclude=./debian/tmp --exclude=./debian/.debhelper -cf - . |
    tar -C "$tree" -xf -
  local env=()
  if command -v ccache >/dev/null; then
    # debhelper gives the build a HOME of its own, where ccache's default
    # cache would start empty every time: the cache is named here
    env+=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
          CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}")
  fi
  echo "== dpkg-buildpackage -us -uc -b in $tree" >&2
  run_dpkg_buildpackage "$tree" "${env[@]}" DEB_BUILD_OPTIONS="parallel=$(nproc)"
  check_lintian "$out/zelfwupd_${version}_${arch}.changes"
  check_programs "$out/zelfwupd_${version}_${arch}.deb" "$out/zelfwupd-dbgsym_${version}_${arch}.deb"
  echo "$out/zelfwupd_${version}_${arch}.deb"
}

build_dir="" out="" compression=xz with_depends=yes
case "${1:-}" in
  "")
    "$SRC/tools/deps.sh" --packaging
    build_release
    ;;
  --install-check)
    "$SRC/tools/deps.sh" --packaging
    [ "$(id -u)" -eq 0 ] || die "--install-check installs the package: run it as root"
    dpkg-query -W zelfwupd >/dev/null 2>&1 && die "zelfwupd is installed already; remove it first"
    deb=$(build_release)
    echo "== apt-get install $deb"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
    status=0
    (check_root /) || status=$?
    [ "$status" -ne 0 ] || (check_installed) || status=$?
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
