#!/usr/bin/env bash
# Peer tests: the real pelkin, through the ipmitool bridge, against OpenIPMI's
# ipmi_sim, a BMC implementation from elsewhere, listening on 127.0.0.1 only.
#
#   peer_test.sh CASE PELKIN BRIDGE
#
# CASE is one of: show, update, update_all, read_mac, write_mac,
# dropped_mac, dropped_lan, bridge, setup, and for the bridge's keeper of
# the run's session: keeper_peer_restart, keeper_killed, keeper_two_dirs,
# keeper_other_user, keeper_no_password, keeper_keepalive; and pauses of the
# bridge's processes on a busy admin host: keeper_paused, front_paused.
#
# Each run starts its own ipmi_sim on a free loopback port with a fresh state
# directory, a LAN interface kept in a file (lan_config.sh) and a file-backed
# FRU, and prepares a working directory for pelkin: the bridge as "ipmitool"
# (made by "pelkin-bridge setup"), stand-ins for read.exe, socflash.exe and
# FRUBAT.EXE, and an image with its first module at block 2. pelkin runs with
# its clock sped up a hundred times by libfaketime, which shortens its
# pauses but leaves the monotonic clock, and with it the time limits of its
# children, in real time: a request through the bridge and the system
# ipmitool that a busy machine slows down never looks hung. ipmi_sim and the
# system ipmitool run in real time. The ipmi_sim started here is stopped (by
# its process id) however the run ends.
#
# Needs the Debian packages openipmi (ipmi_sim), ipmitool, faketime (or
# libfaketime) and iproute2 (ss). Without them the test is skipped (exit 77),
# or fails when CI=true.
set -euo pipefail

readonly case_name=${1:?case}
pelkin=${2:?pelkin program}
bridge=${3:?bridge program}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here
# shellcheck source=tests/peer/peer_lib.sh
source "$here/peer_lib.sh"
# Seconds an ipmi_sim of these tests may live at most.
readonly peer_lifetime=300
# The line an update or MAC write ends with when everything it restored
# reads back as saved.
readonly verified_line="Every saved setting reads back as saved!!"

# ---- Requirements ----

require_peer_packages "peer test" python3:/usr/bin/python3
for program in "$pelkin" "$bridge"; do
  [[ -x $program ]] || { echo "no program $program (build it first)" >&2; exit 1; }
done
pelkin=$(realpath "$pelkin")
bridge=$(realpath "$bridge")

# ---- Scratch space, the peer and cleanup ----

top=$(mktemp -d /tmp/pelkin-peer.XXXXXX)
readonly top
readonly peer=$top/peer work=$top/work
mkdir -p "$peer/state" "$work"
sim_pid=     # the time limit that ipmi_sim runs under
sim_child=   # ipmi_sim itself

stop_peer() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2> /dev/null || true
    wait "$sim_pid" 2> /dev/null || true
    sim_pid=
  fi
}

cleanup() {
  local status=$?
  stop_peer
  if ((status == 0 && failed == 0)); then
    rm -rf "$top"
  else
    echo "peer test files kept in $top" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The system ipmitool, straight to the peer: prints the data bytes on one
# line, lower case; fails when the peer refused or did not answer.
peer_raw() {
  bmc_raw "$port" "$peer/password" 1 "$@"
}

# The peer's settings as data bytes: source, IP, mask, gateway, MAC.
peer_lan() {
  local parameter
  for parameter in 0x04 0x03 0x06 0x0c 0x05; do
    peer_raw 0x0c 0x02 0x01 "$parameter" 0x00 0x00
  done
}

# The peer's whole FRU as data bytes, read through the system ipmitool.
peer_fru() {
  local offset words
  for ((offset = 0; offset < 256; offset += 32)); do
    read -r -a words <<< "$(peer_raw 0x0a 0x11 0x00 "$offset" 0x00 32)"
    echo "${words[@]:1}"
  done
}

set_peer_mac() {
  grep -v '^mac_addr=' "$peer/lan-values" > "$peer/lan-values.new"
  echo "mac_addr=$1" >> "$peer/lan-values.new"
  mv "$peer/lan-values.new" "$peer/lan-values"
}

start_peer() {
  # The peer's settings before any test: a static address and a MAC, in
  # documentation ranges, and a FRU with a common header and a pattern.
  write_lan_values "$peer/lan-values" static 192.0.2.45 255.255.255.0 \
    192.0.2.1 02:00:5e:10:20:30
  # What a flash of the image leaves.
  write_lan_values "$peer/lan-defaults" dhcp 0.0.0.0 0.0.0.0 0.0.0.0 \
    02:00:5e:10:20:30
  write_fru_pattern "$peer/fru.bin" 0
  cp "$peer/fru.bin" "$peer/fru-original"
  head -c 256 /dev/zero | tr '\0' '\377' > "$peer/fru-defaults"

  local password
  password=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$password" > "$peer/password"
  chmod 600 "$peer/password"
  cp "$here/lan_config.sh" "$peer/lan_config"
  chmod 755 "$peer/lan_config"
  cat > "$peer/peer.emu" << EOF
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_add_fru_data 0x20 0 256 file 0 "$peer/fru.bin"
mc_enable 0x20
EOF

  for _ in 1 2 3; do
    port=$(free_port) || break
    cat > "$peer/lan.conf" << EOF
name "peer"
set_working_mc 0x20
  startlan 1
    addr 127.0.0.1 $port
    priv_limit admin
    allowed_auths_callback none md2 md5 straight
    allowed_auths_user none md2 md5 straight
    allowed_auths_operator none md2 md5 straight
    allowed_auths_admin none md2 md5 straight
    guid a123456789abcdefa123456789abcdef
    lan_config_program "$peer/lan_config $peer/lan-values"
  endlan
  user 2 true "$peer_user" "$password" admin 10 none md2 md5 straight
EOF
    # Under a time limit, so that it ends even if this script is killed
    # before it can stop it; stopping the limit stops ipmi_sim with it.
    timeout "$peer_lifetime" ipmi_sim -c "$peer/lan.conf" -f "$peer/peer.emu" \
      -s "$peer/state" -n < /dev/null > "$peer/ipmi_sim.out" 2>&1 &
    sim_pid=$!
    # Up when our ipmi_sim, and nothing else, holds the port and answers.
    if sim_child=$(await_ipmi_sim "$sim_pid" "$port") &&
      peer_raw 0x06 0x01 > /dev/null; then
      echo "ipmi_sim (pid $sim_child) on 127.0.0.1:$port"
      return 0
    fi
    stop_peer
  done
  echo "ipmi_sim did not come up:" >&2
  cat "$peer/ipmi_sim.out" >&2
  exit 1
}

# ---- The working directory and pelkin ----

prepare_work() {
  "$bridge" setup "$work" --lanplus 127.0.0.1 --port "$port" \
    --user "$peer_user" --password-file "$peer/password" --cipher 3 \
    > /dev/null
  install -m 755 "$here/standin_read.sh" "$work/read.exe"
  install -m 755 "$here/standin_socflash.sh" "$work/socflash.exe"
  install -m 755 "$here/standin_frubat.sh" "$work/FRUBAT.EXE"
  # An image of three 64 KiB blocks whose first module starts at block 2.
  head -c $((3 * 0x10000)) /dev/zero > "$work/rom.ima"
  # shellcheck disable=SC2016 # the signature, not an expansion
  printf '%s' '$MODULE$' | dd of="$work/rom.ima" bs=1 seek=$((0x20000)) conv=notrunc status=none
  printf '\xaa\x55' | dd of="$work/rom.ima" bs=1 seek=$((0x2003e)) conv=notrunc status=none
  export PEER_DIR=$peer PEER_PORT=$port PEER_USER=$peer_user
  export PEER_PASSWORD_FILE=$peer/password
}

# Runs pelkin with OPTION in the working directory, its pauses sped up a
# hundred times and the limits of its children in real time; leaves the
# screen in screen.txt and the exit code in $pelkin_status. Built with the
# sanitizers, pelkin and the bridge it starts for each of its hundreds of
# requests skip the leak scan at exit, which costs more than the request:
# their leaks are checked where they run alone (the end-to-end tests, the
# bridge's own tests and the keeper cases here).
run_pelkin() {
  local started=$SECONDS
  pelkin_status=0
  (cd "$work" &&
    LD_PRELOAD=$faketime_lib FAKETIME="+0 x100" FAKETIME_DONT_FAKE_MONOTONIC=1 \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0" \
      "$pelkin" "$1" > "$work/screen.txt" 2> "$work/screen.err") ||
    pelkin_status=$?
  echo "pelkin $1: exit $pelkin_status after $((SECONDS - started)) s"
}

# Every request of the run log with the answer that follows it.
show_requests() {
  echo "--- requests and answers (update.log)"
  awk '/^ipmitool / { request = $0; next }
       request != "" && NF > 0 { printf "%-52s -> %s\n", request, $0; request = "" }' \
    "$work/update.log" | tr -d '\r'
}

show_run() {
  show_requests
  echo "--- screen"
  cat "$work/screen.txt"
  if [[ -s $work/screen.err ]]; then
    echo "--- standard error"
    cat "$work/screen.err"
  fi
}

# The answer line the run log holds right after the request REQUEST.
answer_to() {
  awk -v want="$1" '$0 == want { getline; print; exit }' "$work/update.log" |
    tr -d '\r'
}

# ---- Cases ----

case_show() {
  run_pelkin /s
  show_run
  expect_eq "exit code" "$pelkin_status" 0
  expect_in "IP source" "$work/screen.txt" "BMC LAN[1] Configuration= 01(Static)"
  expect_in "IP address" "$work/screen.txt" "BMC LAN[1] IP Address= 192.0.2.45"
  expect_in "subnet mask" "$work/screen.txt" "BMC LAN[1] Subnet Mask= 255.255.255.0"
  expect_in "gateway" "$work/screen.txt" "BMC LAN[1] Default Gateway= 192.0.2.1"
  expect_in "MAC" "$work/screen.txt" "BMC MAC[1]= 02:00:5E:10:20:30"
}

case_update() {
  local before after
  before=$(peer_lan)
  run_pelkin /u
  show_run
  expect_eq "exit code" "$pelkin_status" 0
  expect_in "result" "$work/screen.txt" "Update firmware completion!!"
  expect_in "verification" "$work/screen.txt" "$verified_line"
  expect_eq "flash command, one argument a word" "$(cat "$peer/socflash.args")" \
    "[if=rom.ima][skip=0x20000][offset=0x20000][cs=0][flashtype=2]"
  expect_eq "peer's IP source after the flash" "$(squash < "$peer/source-after-flash")" "11 02"
  expect_eq "FRU.bat command lines" "$(grep -c '^ipmitool 20 28 12 00 ' "$work/FRU.bat")" 16
  expect_eq "longest FRU.bat line" \
    "$(tr -d '\r' < "$work/FRU.bat" | awk '{ if (length($0) > n) n = length($0) } END { print (n <= 113) }')" 1
  local set
  for set in "00 01" "04 01" "03 C0 00 02 2D" "06 FF FF FF 00" "0c C0 00 02 01" \
    "00 02" "00 00"; do
    expect_eq "answer to Set $set" "$(answer_to "ipmitool 20 30 01 01 $set")" "20 34 01 00"
  done
  expect_eq "answer to the last FRU write" \
    "$(answer_to "$(grep '^ipmitool 20 28 12 00 F0 00 ' "$work/FRU.bat" | tr -d '\r')")" \
    "20 2C 12 00 10"
  after=$(peer_lan)
  echo "--- peer LAN before: $(squash <<< "$before")"
  echo "--- peer LAN after:  $(squash <<< "$after")"
  expect_eq "peer LAN settings restored" "$after" "$before"
  expect_eq "peer FRU restored (read through ipmitool)" "$(peer_fru)" \
    "$(od -An -v -tx1 -w32 "$peer/fru-original" | sed 's/^ //')"
  if cmp -s "$peer/fru.bin" "$peer/fru-original"; then
    echo "ok: FRU file"
  else
    fail "FRU file differs from the original"
  fi
}

case_read_mac() {
  set_peer_mac 02:00:5e:aa:bb:0c
  run_pelkin /r
  show_run
  expect_eq "exit code" "$pelkin_status" 0
  expect_eq "mac.cfg" "$(tr -d '\r' < "$work/mac.cfg")" "MAC1 02 00 5E AA BB 0C"
  expect_eq "answer to Get MAC" "$(answer_to "ipmitool 20 30 02 01 05 00 00")" \
    "20 34 02 00 11 02 00 5E AA BB 0C"
}

case_write_mac() {
  printf 'MAC1 02 00 5E 01 02 03\r\n' > "$work/mac.cfg"
  run_pelkin /w
  show_run
  expect_eq "exit code" "$pelkin_status" 0
  expect_eq "answer to the MAC parameter C2" \
    "$(answer_to "ipmitool 20 30 01 01 C2 00")" "20 34 01 80"
  expect_eq "answer to Set MAC" "$(answer_to "ipmitool 20 30 01 01 05 02 00 5E 01 02 03")" \
    "20 34 01 00"
  [[ -e $work/mac.cfg ]] && fail "mac.cfg left behind" || echo "ok: mac.cfg deleted"
  # ipmi_sim answers 80 to the unlock and keeps a MAC write only at a commit
  # inside set in progress; its next read asks its LAN interface again.
  expect_eq "peer MAC after /w (read through ipmitool)" \
    "$(peer_raw 0x0c 0x02 0x01 0x05 0x00 0x00)" "11 02 00 5e 01 02 03"
  expect_in "verification" "$work/screen.txt" "$verified_line"
}

# "/a": the whole image replaces the MAC address too; all of it comes back.
case_update_all() {
  local before after
  before=$(peer_lan)
  run_pelkin /a
  show_run
  expect_eq "exit code" "$pelkin_status" 0
  expect_in "result" "$work/screen.txt" "Update firmware completion!!"
  expect_in "verification" "$work/screen.txt" "$verified_line"
  expect_eq "flash command" "$(cat "$peer/socflash.args")" \
    "[if=rom.ima]"
  expect_eq "peer's MAC after the flash" "$(squash < "$peer/mac-after-flash")" \
    "11 02 00 5e 00 00 01"
  after=$(peer_lan)
  echo "--- peer LAN before: $(squash <<< "$before")"
  echo "--- peer LAN after:  $(squash <<< "$after")"
  expect_eq "peer LAN settings and MAC restored" "$after" "$before"
  expect_eq "peer MAC (read through ipmitool)" \
    "$(peer_raw 0x0c 0x02 0x01 0x05 0x00 0x00)" "11 02 00 5e 10 20 30"
  [[ -e $work/mac.cfg ]] && fail "mac.cfg left behind" || echo "ok: mac.cfg deleted"
  if cmp -s "$peer/fru.bin" "$peer/fru-original"; then
    echo "ok: FRU file"
  else
    fail "FRU file differs from the original"
  fi
}

# The peer's LAN interface drops every write of the MAC address: "/w" is
# answered 00 throughout and must still find out.
case_dropped_mac() {
  echo mac_addr > "$peer/lan-values.forget"
  printf 'MAC1 02 00 5E 01 02 03\r\n' > "$work/mac.cfg"
  run_pelkin /w
  show_run
  expect_eq "exit code" "$pelkin_status" 1
  expect_eq "peer MAC unchanged" "$(peer_raw 0x0c 0x02 0x01 0x05 0x00 0x00)" \
    "11 02 00 5e 10 20 30"
  expect_eq "mac.cfg kept" "$(tr -d '\r' < "$work/mac.cfg" 2> /dev/null)" \
    "MAC1 02 00 5E 01 02 03"
  if grep -qF "$verified_line" "$work/screen.txt"; then
    fail "verification line shown although the MAC was dropped"
  else
    echo "ok: no verification line"
  fi
}

# The peer's LAN interface drops the IP address write of "/u".
case_dropped_lan() {
  echo ip_addr > "$peer/lan-values.forget"
  run_pelkin /u
  show_run
  expect_eq "exit code" "$pelkin_status" 1
  expect_eq "peer IP address dropped" "$(peer_raw 0x0c 0x02 0x01 0x03 0x00 0x00)" \
    "11 00 00 00 00"
  expect_in "IP address reported" "$work/screen.txt" \
    "BMC LAN[1] IP Address not restored: saved 192.0.2.45, now 0.0.0.0"
  expect_in "IP address in the run log" "$work/update.log" \
    "BMC LAN[1] IP Address not restored: saved 192.0.2.45, now 0.0.0.0"
  if grep -qF "$verified_line" "$work/screen.txt"; then
    fail "verification line shown although the IP address was dropped"
  else
    echo "ok: no verification line"
  fi
}

# The bridge alone against the peer, through the real ipmitool.
case_bridge() {
  local request expected words
  while IFS='|' read -r request expected; do
    read -r -a words <<< "$request"
    expect_eq "bridge: $request" "$(cd "$work" && ./ipmitool "${words[@]}")" "$expected"
  done << 'EOF'
20 18 01|20 1C 01 00 00 03 09 08 02 9F 91 12 00 02 0F 00 00 00 00
20 30 02 01 04 00 00|20 34 02 00 11 01
20 30 02 01 0c 00 00|20 34 02 00 11 C0 00 02 01
20 30 02 08 04 00 00|20 34 02 CB
20 30 01 01 C2 00|20 34 01 80
20 30 01 01 04|20 34 01 C7
20 30 01 01 00 02|20 34 01 81
20 28 10 00|20 2C 10 00 00 01 00
EOF
  # Nothing listens: no answer, after ipmitool's own timeout in real time
  # although the caller's clock runs a thousand times faster.
  local silent started elapsed line
  silent=$(free_port)
  mkdir "$top/silent"
  # Setup's own Get Device ID gets no answer either.
  "$bridge" setup "$top/silent" --lanplus 127.0.0.1 --port "$silent" \
    --user "$peer_user" --password-file "$peer/password" --timeout 1 \
    --retries 1 --cipher 3 > /dev/null 2>&1 &&
    fail "bridge setup: exit 0 without an answer"
  started=$(date +%s%N)
  line=$(cd "$top/silent" && LD_PRELOAD=$faketime_lib FAKETIME="+0 x1000" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    ./ipmitool 20 18 01) && fail "bridge: exit 0 without an answer"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "no answer after $elapsed ms: $line"
  expect_eq "bridge: no answer" "${line%%:*}" "NO ANSWER from BMC"
  if ((elapsed >= 900)); then
    echo "ok: ipmitool timed out in real time"
  else
    fail "ipmitool gave up after $elapsed ms: its timers ran sped up"
  fi
}

# The bridge's setup without a cipher suite: it asks the peer once for its
# suites (ipmi_sim offers 0 to 11, not 17), keeps 3, and shows the peer's
# Get Device ID; requests through it then use the suite it kept, with no
# discovery of their own.
case_setup() {
  local auto=$top/auto out status=0 started elapsed line
  out=$("$bridge" setup "$auto" --lanplus 127.0.0.1 --port "$port" \
    --user "$peer_user" --password-file "$peer/password" --timeout 3 \
    --retries 1 2>&1) || status=$?
  echo "$out"
  expect_eq "setup exit code" "$status" 0
  expect_eq "cipher kept" "$(grep '^cipher=' "$auto/ipmitool.conf")" "cipher=3"
  expect_in "suites offered" <(echo "$out") "Cipher suites the BMC offers: 0 1 2 3"
  expect_in "Get Device ID decoded" <(echo "$out") \
    "The BMC answers Get Device ID: manufacturer 4753 (0x001291), product 3842 (0x0F02), firmware version 9.08, IPMI 2.0"
  started=$(date +%s%N)
  line=$(cd "$auto" && ./ipmitool 20 18 01) || fail "request through setup's directory"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "request through setup's directory: $elapsed ms"
  expect_eq "answer through setup's directory" "$line" \
    "20 1C 01 00 00 03 09 08 02 9F 91 12 00 02 0F 00 00 00 00"
  # The kept suite is the one a request uses: with one the peer does not
  # offer (17) kept instead, the request gets no answer rather than
  # discovering a suite that works.
  mkdir "$top/auto17"
  cp -p "$auto/ipmitool" "$top/auto17/ipmitool"
  sed -e 's/^cipher=3$/cipher=17/' -e 's/^timeout=3$/timeout=1/' \
    "$auto/ipmitool.conf" > "$top/auto17/ipmitool.conf"
  chmod 600 "$top/auto17/ipmitool.conf"
  expect_eq "suite 17 kept instead" \
    "$(grep -E '^(cipher|timeout)=' "$top/auto17/ipmitool.conf" | squash)" \
    "timeout=1 cipher=17"
  line=$(cd "$top/auto17" && ./ipmitool 20 18 01) &&
    fail "answered with a suite the peer does not offer: $line"
  echo "with suite 17: $line"
  expect_eq "no answer with a suite the peer does not offer" "${line%%:*}" \
    "NO ANSWER from BMC"
}

# ---- The keeper of the run's session ----

# ipmi_sim stopped and started again on the same port and state, as a BMC
# that restarts: the sessions it held are gone.
restart_peer() {
  stop_peer
  # The stopped ipmi_sim may hold its port for a moment after its time
  # limit ended: the new one starts once the port is free.
  local tries=0
  while [[ -n $(ss -Hlun "sport = :$port") ]] && ((tries++ < 300)); do
    sleep 0.1
  done
  timeout "$peer_lifetime" ipmi_sim -c "$peer/lan.conf" -f "$peer/peer.emu" \
    -s "$peer/state" -n < /dev/null > "$peer/ipmi_sim.out" 2>&1 &
  sim_pid=$!
  if ! sim_child=$(await_ipmi_sim "$sim_pid" "$port"); then
    fail "ipmi_sim did not come up again on port $port: $(ss -Hlunp "sport = :$port")"
  elif ! peer_raw 0x06 0x01 > /dev/null; then
    fail "ipmi_sim came up again but does not answer"
  fi
}

# The same, with ipmi_sim noting on its console (-d) every message it
# receives ("Raw LAN receive") and every session it opens ("Activate
# session"), in ipmi_sim.out. Its console is a FIFO this script holds open.
restart_peer_noting() {
  stop_peer
  local tries=0
  while [[ -n $(ss -Hlun "sport = :$port") ]] && ((tries++ < 300)); do
    sleep 0.1
  done
  [[ -p $peer/console ]] || mkfifo "$peer/console"
  exec {console_fd}<> "$peer/console"
  timeout "$peer_lifetime" ipmi_sim -d -c "$peer/lan.conf" -f "$peer/peer.emu" \
    -s "$peer/state" < "$peer/console" > "$peer/ipmi_sim.out" 2>&1 &
  sim_pid=$!
  if ! sim_child=$(await_ipmi_sim "$sim_pid" "$port"); then
    fail "ipmi_sim did not come up again on port $port"
  elif ! peer_raw 0x06 0x01 > /dev/null; then
    fail "ipmi_sim came up again but does not answer"
  fi
}

# How many times ipmi_sim.out notes TEXT.
noted() {
  grep -acF -- "$1" "$peer/ipmi_sim.out" || true
}

# The process ids of the keepers whose working directory is DIR.
keepers_of() {
  local pid
  for pid in $(pgrep -x pelkin-keeper); do
    if [[ $(readlink "/proc/$pid/cwd" 2> /dev/null) == "$1" ]]; then
      echo "$pid"
    fi
  done
}

# Holds pelkin's lock on DIR, as a run does, until release_run_lock.
hold_run_lock() {
  coproc run_lock {
    cd "$1" && exec /usr/bin/python3 -c '
import fcntl, sys
f = open(".pelkin.lock", "a")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()'
  }
  local held
  read -r held <&"${run_lock[0]}"
  expect_eq "run lock held" "$held" held
}

release_run_lock() {
  exec {run_lock[1]}>&-
  wait "$run_lock_PID" 2> /dev/null || true
}

readonly device_id="20 1C 01 00 00 03 09 08 02 9F 91 12 00 02 0F 00 00 00 00"

case_keeper_peer_restart() {
  local keeper line
  hold_run_lock "$work"
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  keeper=$(keepers_of "$work")
  [[ -n $keeper ]] && echo "ok: keeper $keeper" || fail "no keeper after a request"
  expect_eq "socket mode and owner" \
    "$(stat -c '%F %a %U' "$work/.pelkin-bridge.sock")" "socket 600 $(id -un)"
  restart_peer
  line=$(cd "$work" && ./ipmitool 20 18 01)
  expect_eq "request after the peer restarted" "$line" "$device_id"
  expect_eq "the same keeper, a new session" "$(keepers_of "$work")" "$keeper"
  expect_eq "next request" "$(cd "$work" && ./ipmitool 20 30 02 01 04 00 00)" \
    "20 34 02 00 11 01"
  release_run_lock
}

# Through the run's pauses the keeper keeps its session: a message of its
# own after every keepalive= seconds of silence, in the same session, and
# only while a run holds the directory.
case_keeper_keepalive() {
  restart_peer_noting
  echo "keepalive=1" >> "$work/ipmitool.conf"
  hold_run_lock "$work"
  local sessions messages tries=0
  sessions=$(noted "Activate session")
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  messages=$(noted "Raw LAN receive")
  # The run pauses: two messages of the keeper's own come within seconds.
  until (($(noted "Raw LAN receive") >= messages + 2)) || ((tries++ >= 100)); do
    sleep 0.1
  done
  expect_eq "messages of the keeper while the run pauses" \
    "$(($(noted "Raw LAN receive") >= messages + 2))" 1
  expect_eq "the next request" "$(cd "$work" && ./ipmitool 20 18 01)" \
    "$device_id"
  expect_eq "one session for the run" "$(noted "Activate session")" \
    "$((sessions + 1))"
  release_run_lock
  # The run is over: in the ten seconds until the keeper ends it sends no
  # more than a message already under way and its Close Session (it sent
  # one each second while the run was there).
  messages=$(noted "Raw LAN receive")
  tries=0
  until [[ -z $(keepers_of "$work") ]] || ((tries++ >= 300)); do sleep 0.1; done
  expect_eq "the keeper ended after the run" "$(keepers_of "$work")" ""
  expect_eq "no message of the keeper's own once the run is over" \
    "$(($(noted "Raw LAN receive") <= messages + 2))" 1
}

# A message may go 1 s unanswered and is sent twice (2 s in all); the
# bridge's own time limit is 30 s and six times that.
readonly short_timeouts=$'timeout=1\nretries=1'
readonly short_message_ms=2000 short_limit_ms=42000

# Waits until process PID is stopped (SIGSTOP has reached it).
await_stopped() {
  local tries=0
  until [[ $(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null) == T ]] ||
    ((tries++ >= 100)); do
    sleep 0.05
  done
}

# The admin host does not run the keeper for twice as long as a message may
# go unanswered: a pause the keeper was not run for is not taken for
# silence of the session, which goes on (no new session, answered at
# once). A peer that is stopped still gets no answer, within the limit.
case_keeper_paused() {
  restart_peer_noting
  echo "$short_timeouts" >> "$work/ipmitool.conf"
  hold_run_lock "$work"
  local keeper sessions started elapsed line
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  keeper=$(keepers_of "$work")
  [[ -n $keeper ]] || fail "no keeper after a request"
  sessions=$(noted "Activate session")
  kill -STOP "$keeper"
  await_stopped "$keeper"
  sleep $((2 * short_message_ms / 1000))
  kill -CONT "$keeper"
  expect_eq "request after the keeper's pause" \
    "$(cd "$work" && ./ipmitool 20 30 02 01 04 00 00)" "20 34 02 00 11 01"
  expect_eq "the same keeper" "$(keepers_of "$work")" "$keeper"
  expect_eq "the same session" "$(noted "Activate session")" "$sessions"

  # The peer stops answering: NO ANSWER, after the message's whole time
  # (its tries, then once more in a new session) and within the limit.
  kill -STOP "$sim_child"
  started=$(date +%s%N)
  line=$(cd "$work" && ./ipmitool 20 18 01) || true
  elapsed=$((($(date +%s%N) - started) / 1000000))
  kill -CONT "$sim_child"
  echo "no answer after $elapsed ms: $line"
  expect_eq "a stopped peer: no answer" "${line%%:*}" "NO ANSWER from BMC"
  expect_eq "after the message's time, within the limit" \
    "$((elapsed >= short_message_ms && elapsed < short_limit_ms))" 1
  release_run_lock
}

# The admin host does not run the front program for longer than the
# bridge's own time limit while the keeper answers its request: the time it
# was not run does not count, and the answer is read.
case_front_paused() {
  echo "$short_timeouts" >> "$work/ipmitool.conf"
  hold_run_lock "$work"
  local keeper front status=0
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  keeper=$(keepers_of "$work")
  [[ -n $keeper ]] || fail "no keeper after a request"
  # The keeper holds the request back until the front is stopped.
  kill -STOP "$keeper"
  await_stopped "$keeper"
  (cd "$work" && exec ./ipmitool 20 18 01 > "$top/paused-answer") &
  front=$!
  until [[ -n $(ss -Hxp 2> /dev/null | grep -F "pid=$front,") ]] ||
    ! kill -0 "$front" 2> /dev/null; do
    sleep 0.05
  done
  kill -STOP "$front"
  await_stopped "$front"
  kill -CONT "$keeper"
  sleep $((short_limit_ms / 1000 + 3))
  kill -CONT "$front"
  wait "$front" || status=$?
  expect_eq "answer after the front's pause" \
    "$status $(cat "$top/paused-answer")" "0 $device_id"
  release_run_lock
}

case_keeper_killed() {
  local keeper
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  keeper=$(keepers_of "$work")
  [[ -n $keeper ]] || fail "no keeper after a request"
  kill -KILL "$keeper"
  expect_eq "request after the keeper was killed" \
    "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  local again
  again=$(keepers_of "$work")
  [[ -n $again && $again != "$keeper" ]] && echo "ok: a new keeper $again" ||
    fail "no new keeper: [$again]"
  # A keeper that is stopped (it hangs) costs at most the bridge's wait
  # for it; the request is still answered through a session of its own.
  kill -STOP "$again"
  local started elapsed
  started=$(date +%s%N)
  expect_eq "request past a hung keeper" "$(cd "$work" && ./ipmitool 20 18 01)" \
    "$device_id"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "request past a hung keeper: $elapsed ms"
  kill -CONT "$again"
  # Its time limit: a keeper that gives no answer is waited for 3 times a
  # message's timeout and retries (1 s, 4 retries) and 5 s more.
  ((elapsed < 30000)) && echo "ok: within the bridge's time limit" ||
    fail "a hung keeper cost $elapsed ms"
}

case_keeper_two_dirs() {
  # A second BMC: another ipmi_sim with another product ID, and a second
  # working directory for it.
  local second=$top/second other=$top/work2 port2 i a b
  mkdir -p "$second/state"
  port2=$(free_port)
  sed -e "s/addr 127.0.0.1 $port/addr 127.0.0.1 $port2/" \
    -e 's/^name "peer"/name "second"/' "$peer/lan.conf" > "$second/lan.conf"
  sed -e 's/0xf02$/0xf03/' -e "s|$peer/fru.bin|$second/fru.bin|" \
    "$peer/peer.emu" > "$second/peer.emu"
  cp "$peer/fru.bin" "$second/fru.bin"
  timeout "$peer_lifetime" ipmi_sim -c "$second/lan.conf" -f "$second/peer.emu" \
    -s "$second/state" -n < /dev/null > "$second/ipmi_sim.out" 2>&1 &
  local second_pid=$!
  await_ipmi_sim "$second_pid" "$port2" > /dev/null ||
    fail "the second ipmi_sim did not come up"
  "$bridge" setup "$other" --lanplus 127.0.0.1 --port "$port2" \
    --user "$peer_user" --password-file "$peer/password" --cipher 3 > /dev/null ||
    fail "setup of the second directory"
  for i in 1 2 3; do
    a=$(cd "$work" && ./ipmitool 20 18 01)
    b=$(cd "$other" && ./ipmitool 20 18 01)
    expect_eq "first directory, round $i" "$a" "$device_id"
    expect_eq "second directory, round $i" "$b" "${device_id/00 02 0F/00 03 0F}"
  done
  a=$(keepers_of "$work")
  b=$(keepers_of "$other")
  [[ -n $a && -n $b && $a != "$b" ]] && echo "ok: two keepers $a and $b" ||
    fail "keepers [$a] and [$b]"
  kill "$second_pid" 2> /dev/null || true
  wait "$second_pid" 2> /dev/null || true
}

# A client as another user on the keeper's socket: refused.
case_keeper_other_user() {
  expect_eq "first request" "$(cd "$work" && ./ipmitool 20 18 01)" "$device_id"
  local socket=$work/.pelkin-bridge.sock client out
  client='
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("connect refused:", e.strerror); sys.exit(0)
s.settimeout(10)
try:
    s.sendall(bytes([3, 0, 0x18, 0x01, 0]))
    answer = s.recv(4096)
except (BrokenPipeError, ConnectionResetError):
    answer = b""  # closed on us
print("answer:", repr(answer))'
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
    /usr/bin/python3 -c "$client" "$socket" 2>&1) || true
  expect_eq "another user cannot reach the socket" "${out%%:*}" "connect refused"
  # Even with the way open (the directories and the socket for everyone),
  # the keeper answers no other user.
  chmod 755 "$top" "$work"
  chmod 666 "$socket"
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
    /usr/bin/python3 -c "$client" "$socket" 2>&1) || true
  expect_eq "the keeper refuses another user" "$out" "answer: b''"
  # Our own client gets its answer.
  expect_eq "the keeper answers its user" \
    "$(/usr/bin/python3 -c "$client" "$socket" 2>&1 || true)" \
    "answer: b'${device_id}\\n'"
  chmod 600 "$socket"
  chmod 700 "$top"
}

# The password is in no process's command line or environment while a run
# sends its requests, nor while a password goes to the BMC as secret bytes.
case_keeper_no_password() {
  local password watcher new_password
  password=$(head -n 1 "$peer/password")
  new_password=$(od -An -tx1 -N6 /dev/urandom | tr -d ' \n')
  : > "$top/seen"
  (
    while :; do
      grep -alF -e "$password" -e "$new_password" \
        /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2> /dev/null >> "$top/seen" ||
        true
      [[ -e $top/stop-watch ]] && break
    done
  ) &
  watcher=$!
  run_pelkin /s
  expect_eq "exit code of /s" "$pelkin_status" 0
  # Set User Password, set password (02) of user 2, 16 bytes from standard
  # input: the peer then takes the new password and no longer the old one.
  expect_eq "set password through the bridge" \
    "$(cd "$work" && { printf '%s' "$new_password"
      head -c $((16 - ${#new_password})) /dev/zero; } |
      ./ipmitool 20 18 47 02 02 @16)" \
    "20 1C 47 00"
  (umask 077 && printf '%s\n' "$new_password" > "$top/new-password")
  expect_eq "the peer takes the new password" \
    "$("$system_ipmitool" -I lanplus -H 127.0.0.1 -p "$port" -U "$peer_user" \
      -f "$top/new-password" -C 3 -N 1 -R 1 raw 0x06 0x01 2> /dev/null | squash)" \
    "00 03 09 08 02 9f 91 12 00 02 0f 00 00 00 00"
  if peer_raw 0x06 0x01 > /dev/null; then
    fail "the peer still takes the old password"
  else
    echo "ok: the old password is refused"
  fi
  expect_eq "too few secret bytes" \
    "$(cd "$work" && printf 'short' | ./ipmitool 20 18 47 02 03 @16)" \
    "NOT SENT by bridge: the_request_asks_for_16_secret_bytes_on_standard_input,_5_came"
  : > "$top/stop-watch"
  wait "$watcher"
  if [[ -s $top/seen ]]; then
    fail "the password was seen in: $(sort -u "$top/seen" | tr '\n' ' ')"
  else
    echo "ok: the password was in no command line or environment"
  fi
  grep -qF -- "$password" "$work/update.log" "$work/screen.txt" &&
    fail "the password is in the run log or on the screen" ||
    echo "ok: nor in the run log or on the screen"
}

start_peer
prepare_work
"case_$case_name"
if ((failed)); then
  echo "peer test $case_name: FAILED" >&2
  exit 1
fi
echo "peer test $case_name: passed"
