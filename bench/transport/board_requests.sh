#!/usr/bin/env bash
# The requests of one "/a" on the simulated board, by carried group: a
# board with its distinctive settings (every group set apart from the
# image's), one "/a" with pelkin's pauses sped up, then the board's own
# history counted by groups.awk. Not a test; it prints the table.
#
#   bench/transport/board_requests.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
"$build/pelkin-board" init "$top/work" > /dev/null
(cd "$top/work" &&
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 \
    FAKETIME="+0 x100" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$build/pelkin" /a > "$top/screen" 2>&1) ||
  { cat "$top/screen" >&2; echo "/a failed" >&2; exit 1; }
grep -v '^pending=' "$top/work/result.txt" | grep -q '=failed$' &&
  { cat "$top/work/result.txt" >&2; echo "a group failed" >&2; exit 1; }
echo "one /a on the simulated board, requests by group:"
awk -f "$here/groups.awk" -v from=2 "$top/work/board/history.log" | sort
