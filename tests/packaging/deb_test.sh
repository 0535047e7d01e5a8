#!/bin/bash
# The Debian package of a build: built with CPack, unpacked into a
# temporary root (as dpkg -i would put it on a machine), and used from
# there: "pelkin --version", the manual pages through man, and the declared
# package name and dependencies.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
debs=("$root"/out/pelkin_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single pelkin_*.deb"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == pelkin ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
# The bridge links libfreeipmi; it no longer runs the system ipmitool.
[[ $depends == *libfreeipmi* ]] ||
  fail "libfreeipmi not among the dependencies: $depends"
[[ $depends != *ipmitool* ]] || fail "ipmitool still a dependency: $depends"

dpkg-deb -x "$deb" "$root/fs"
for program in pelkin pelkin-bridge pelkin-bridge-front pelkin-board; do
  [[ -x $root/fs/usr/bin/$program ]] || fail "usr/bin/$program missing"
done

# --version at once, in an empty directory, leaving it empty.
mkdir "$root/empty"
version=$(cd "$root/empty" && "$root/fs/usr/bin/pelkin" --version)
expected=$(sed -n 's/^project(pelkin VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")
[[ $version == "pelkin $expected (ZARQ NOLV SW Firmware update DOS tool v1.4)" ]] ||
  fail "pelkin --version printed: $version"
[[ -z $(ls -A "$root/empty") ]] || fail "--version left files behind"

for page in man8/pelkin.8 man8/pelkin-bridge.8 man1/pelkin-board.1; do
  file=$(ls "$root/fs/usr/share/man/$page"*)
  text=$(MANPAGER=cat PAGER=cat MANWIDTH=80 man -l "$file" 2>&1) ||
    fail "man -l $page: $text"
  name=$(basename "$page" | sed 's/\.[0-9]$//')
  [[ $text == *NAME* && $text == *"$name "* ]] || fail "man -l $page shows: $text"
  [[ $text != *@PROJECT_VERSION@* && $text == *"pelkin $expected"* ]] ||
    fail "$page does not carry the version"
done
echo "deb test: $(basename "$deb") unpacked and used: version $expected, three manual pages"
