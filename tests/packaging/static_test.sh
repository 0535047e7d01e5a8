#!/bin/bash
# The one-file build: the static pelkin, stripped, alone in a directory
# with the simulated board's stand-ins, runs "/s" (no long waits, so the
# real clock; libfaketime cannot reach a static binary).
#   static_test.sh STATIC_BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "static test: $*" >&2; exit 1; }
# The one file stays small: no iostreams (their locale machinery alone
# weighs several hundred KB), and at most 1.5 MB stripped (about 1.2 MB
# with every setting an update carries).
limit=$((1500 * 1000))

if readelf -l "$build/pelkin" | grep -q INTERP; then
  fail "pelkin is not linked statically"
fi
# The bridge links the system's libfreeipmi, which comes as a shared
# library only.
# Its front program, which a kept request starts, links neither: static,
# and no iostreams either.
if [[ -e $build/pelkin-bridge ]]; then
  readelf -d "$build/pelkin-bridge" | grep -q 'NEEDED.*libfreeipmi' ||
    fail "pelkin-bridge does not link libfreeipmi"
  front=$build/pelkin-bridge-front
  [[ -x $front ]] || fail "no pelkin-bridge-front beside pelkin-bridge"
  if readelf -l "$front" | grep -q INTERP; then
    fail "pelkin-bridge-front is not linked statically"
  fi
  if nm -C "$front" | grep -q 'std::basic_ios<char'; then
    fail "pelkin-bridge-front links iostreams"
  fi
fi
if nm -C "$build/pelkin" | grep -q 'std::basic_ios<char'; then
  fail "pelkin links iostreams"
fi
strip -o "$root/pelkin" "$build/pelkin"
size=$(stat -c %s "$root/pelkin")
((size <= limit)) || fail "stripped pelkin is $size bytes, more than $limit"

"$build/pelkin-board" init "$root/work" --mac 52:54:00:a7:3c:19 \
  --ip 10.40.12.77 >/dev/null
mv "$root/pelkin" "$root/work/pelkin"
out=$(cd "$root/work" && env -u LD_PRELOAD -u FAKETIME timeout 60 ./pelkin /s)
[[ $out == *"BMC MAC[1]= 52:54:00:a7:3c:19"* ]] || fail "/s printed: $out"
[[ $out == *"IP Address= 10.40.12.77"* ]] || fail "/s printed: $out"
echo "static test: stripped pelkin $size bytes; /s shows the board's settings"
