# shellcheck shell=bash disable=SC2034 # its variables serve the tests
# Shell helpers of the peer and fleet tests, sourced by them:
#
#   source "$here/peer_lib.sh"
#
# Needs bash. Sets $failed, which fail sets to 1.

readonly system_ipmitool=/usr/bin/ipmitool
readonly faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
readonly peer_user=pelkin
failed=0

# Ends the test with 77 (skipped), or 1 under CI=true, when a program or
# package the peer tests need is missing: openipmi (ipmi_sim), ipmitool,
# libfaketime, iproute2 (ss), and the commands given (as PACKAGE:COMMAND).
# TEST names the test in the message.
require_peer_packages() {  # test [package:command ...]
  local test=$1 need missing=()
  shift
  command -v ipmi_sim > /dev/null || missing+=("openipmi")
  [[ -x $system_ipmitool ]] || missing+=("ipmitool")
  [[ -f $faketime_lib ]] || missing+=("libfaketime")
  command -v ss > /dev/null || missing+=("iproute2")
  for need in "$@"; do
    command -v "${need#*:}" > /dev/null || missing+=("${need%%:*}")
  done
  if ((${#missing[@]} > 0)); then
    echo "$test needs the packages: ${missing[*]}" >&2
    [[ ${CI:-} == true ]] && exit 1
    exit 77
  fi
}

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

expect_eq() {  # what actual expected
  if [[ $2 == "$3" ]]; then
    echo "ok: $1"
  else
    fail "$1: got [$2], expected [$3]"
  fi
}

expect_in() {  # what file text
  if grep -qF -- "$3" "$2"; then
    echo "ok: $1"
  else
    fail "$1: [$3] not in $2"
  fi
}

# Standard input as one line, its words joined by single blanks.
squash() {
  local words
  read -r -d '' -a words || true
  echo "${words[*]}"
}

# The system ipmitool, straight to the ipmi_sim on the loopback port PORT
# as the peer user with the password in FILE, each message waiting
# TIMEOUT seconds: prints the answer's data bytes on one line; fails when
# the BMC refused or did not answer.
bmc_raw() {  # port file timeout bytes...
  local out
  out=$("$system_ipmitool" -I lanplus -H 127.0.0.1 -p "$1" -U "$peer_user" \
    -f "$2" -C 3 -N "$3" -R 3 raw "${@:4}" 2> /dev/null) || return 1
  squash <<< "$out"
}

# That BMC's settings as the system ipmitool reads them, a line each:
# source, IP, mask, gateway, MAC, then the whole FRU.
bmc_settings() {  # port file timeout
  local parameter offset words
  for parameter in 0x04 0x03 0x06 0x0c 0x05; do
    echo "lan $parameter: $(bmc_raw "$@" 0x0c 0x02 0x01 "$parameter" 0x00 0x00)"
  done
  for ((offset = 0; offset < 256; offset += 32)); do
    read -r -a words <<< "$(bmc_raw "$@" 0x0a 0x11 0x00 "$offset" 0x00 32)"
    echo "fru $offset: ${words[*]:1}"
  done
}

# A peer's LAN settings file, as lan_config.sh keeps them.
write_lan_values() {  # file source ip mask gateway mac
  printf 'ip_addr_src=%s\nip_addr=%s\nsubnet_mask=%s\ndefault_gw_ip_addr=%s\nmac_addr=%s\n' \
    "$2" "$3" "$4" "$5" "$6" > "$1"
}

# A UDP port of the loopback address that nothing listens on and that is
# not among the ports of $port (a port, or an array of them) yet.
free_port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if [[ -z $(ss -Hlun "sport = :$candidate") ]] &&
      [[ " ${port[*]:-} " != *" $candidate "* ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# A peer's FRU file of 256 bytes: a common header, then the pattern
# (I * 37 + SEED + 11) mod 256 of each byte I. Built in one string, with
# no process per byte, which would cost seconds on a busy machine.
write_fru_pattern() {  # file seed
  local bytes='\x01\x00\x00\x01\x00\x00\x00\xfe' hex i
  for ((i = 8; i < 256; ++i)); do
    printf -v hex '%02x' $(((i * 37 + $2 + 11) % 256))
    bytes+="\\x$hex"
  done
  printf '%b' "$bytes" > "$1"
}

# Waits until the ipmi_sim that the time limit TIMEOUT_PID started has
# bound PORT, however long a busy machine makes that take. Prints the
# process id of ipmi_sim and returns 0 once it alone holds the port;
# returns 1 when it ended first or another process holds the port.
await_ipmi_sim() {  # timeout_pid port
  local child listeners
  while kill -0 "$1" 2> /dev/null; do
    listeners=$(ss -Hlunp "sport = :$2")
    # ss names a socket's processes from a scan of /proc made before it
    # reads the sockets: a socket bound in between shows none yet. Such a
    # line says nothing about whose the port is; ask again.
    if [[ -n $listeners && $listeners != *"pid="* ]]; then
      sleep 0.1
      continue
    fi
    if [[ -n $listeners ]]; then
      # Asked only now: before the port was taken, the time limit may not
      # have started ipmi_sim yet.
      child=$(pgrep -P "$1" || true)
      # Ours, and no other process on the same port.
      [[ -n $child && $listeners == *"pid=$child,"* &&
        $(wc -l <<< "$listeners") == 1 ]] || return 1
      echo "$child"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# shellcheck source=tests/peer/ipmi_sim_sensors.sh
source "$(dirname "${BASH_SOURCE[0]}")/ipmi_sim_sensors.sh"
