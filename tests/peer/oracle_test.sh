#!/usr/bin/env bash
# Oracle test: everything the BMC holds comes through an update, as an
# independent program sees it. The BMC is OpenIPMI's ipmi_sim on 127.0.0.1;
# the oracle is FreeIPMI's ipmi-config, which shares nothing with pelkin.
#
#   oracle_test.sh CASE PELKIN BRIDGE
#
# CASE is one of:
#   update        pelkin /u with the password file USERS.PW
#   update_all    pelkin /a with USERS.PW
#   no_passwords  pelkin /u without USERS.PW
#   harness       no pelkin: the flash stand-in, then the configuration put
#                 back with ipmi-config itself; proves that the flash resets
#                 what the test looks at and that the comparison sees it
#
# Each case starts its own ipmi_sim on a free loopback port (a fresh BMC)
# and then:
#   1. checks out the BMC's factory configuration with ipmi-config;
#   2. gives the BMC a distinctive configuration with ipmi-config --commit,
#      only the sections it means to set: VLAN, channel access (the
#      non-volatile one: a volatile privilege limit below Administrator
#      locks the test's own session out), cipher suite privileges, the
#      community string, users 3 to 5 with names, privileges and passwords
#      of up to 16 characters. ipmi_sim keeps the gateway MACs and the
#      backup gateway only at a commit write inside set in progress, which
#      ipmi-config does not send: those go into the peer's LAN interface
#      file, where the flash stand-in resets them too;
#   3. checks it out (before);
#   4. runs pelkin through the bridge; the flash stand-in commits the
#      factory configuration with ipmi-config, as a flash would leave it;
#   5. checks it out again (after): no key may differ from before but the
#      keys listed in `not_carried`, each with its reason;
#   6. proves each password by a lanplus session as that user (ipmi_sim's
#      "test password" answers 00 to any password), and that a wrong one is
#      refused; without USERS.PW, that no user the factory configuration
#      had disabled is enabled afterwards and none of them can log in.
#
# pelkin runs with its pauses sped up a hundred times by libfaketime and the
# limits of its children in real time, as in the peer tests; ipmi_sim,
# ipmitool and ipmi-config run in real time. The
# ipmi_sim started here is stopped (by its process id) however the run ends.
#
# Needs the Debian packages openipmi, ipmitool, freeipmi-tools, faketime (or
# libfaketime) and iproute2. Without them the test is skipped (exit 77), or
# fails when CI=true.
set -euo pipefail

readonly case_name=${1:?case}
pelkin=${2:?pelkin program}
bridge=${3:?bridge program}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here
# shellcheck source=tests/peer/peer_lib.sh
source "$here/peer_lib.sh"
readonly peer_lifetime=900

# Keys of an ipmi-config checkout ("Section:Key", glob patterns) that may
# differ after an update, each with the reason. docs/carried.md lists the same.
declare -A not_carried=(
  # Nothing on ipmi_sim differs: what pelkin does not carry, ipmi_sim
  # either does not store or does not report (see docs/carried.md).
)

# The distinctive configuration: what the test commits, and the factory
# configuration of the same keys, which the flash stand-in commits.
readonly users_password_lines='user 3 ops-pass-3
user 4 audit-pass-4
user 5 Night5-16chars!!'

distinctive_conf() {
  cat << 'EOF'
Section Lan_Conf
	Vlan_id                                 42
	Vlan_Id_Enable                          Yes
	Vlan_Priority                           3
EndSection
Section Lan_Channel
	Non_Volatile_Access_Mode                Always_Available
	Non_Volatile_Channel_Privilege_Limit    Operator
EndSection
Section Rmcpplus_Conf_Privilege
	Maximum_Privilege_Cipher_Suite_Id_1     User
	Maximum_Privilege_Cipher_Suite_Id_2     Operator
	Maximum_Privilege_Cipher_Suite_Id_7     Unused
EndSection
Section User3
	Username                                ops
	Password                                ops-pass-3
	Enable_User                             Yes
	Lan_Enable_IPMI_Msgs                    Yes
	Lan_Enable_Link_Auth                    Yes
	Lan_Privilege_Limit                     Operator
EndSection
Section User4
	Username                                audit
	Password                                audit-pass-4
	Enable_User                             Yes
	Lan_Enable_IPMI_Msgs                    Yes
	Lan_Enable_Link_Auth                    No
	Lan_Privilege_Limit                     User
EndSection
Section User5
	Username                                night
	Password                                Night5-16chars!!
	Enable_User                             Yes
	Lan_Enable_IPMI_Msgs                    Yes
	Lan_Enable_Link_Auth                    Yes
	Lan_Privilege_Limit                     Administrator
EndSection
EOF
}

distinctive_pef_conf() {
  printf 'Section Community_String\n\tCommunity_String pelkin-ops\nEndSection\n'
}

# The peer's LAN interface values beyond those of the peer tests.
distinctive_gateways='default_gw_mac_addr=52:54:00:0a:0b:0c
backup_gw_ip_addr=192.0.2.254
backup_gw_mac_addr=52:54:00:0d:0e:0f'

factory_conf() {
  cat << 'EOF'
Section Lan_Conf
	Vlan_id                                 0
	Vlan_Id_Enable                          No
	Vlan_Priority                           0
EndSection
Section Lan_Channel
	Non_Volatile_Access_Mode                Always_Available
	Non_Volatile_Channel_Privilege_Limit    Administrator
EndSection
Section Rmcpplus_Conf_Privilege
	Maximum_Privilege_Cipher_Suite_Id_1     Administrator
	Maximum_Privilege_Cipher_Suite_Id_2     Administrator
	Maximum_Privilege_Cipher_Suite_Id_7     Administrator
EndSection
EOF
  local user
  for user in 3 4 5; do
    printf 'Section User%s\n\tUsername\n\tPassword\n\tEnable_User No\n' "$user"
    printf '\tLan_Enable_IPMI_Msgs No\n\tLan_Enable_Link_Auth No\n'
    printf '\tLan_Enable_Restricted_to_Callback No\n'
    printf '\tLan_Privilege_Limit No_Access\nEndSection\n'
  done
}

# ---- Requirements ----

require_peer_packages "oracle test" freeipmi-tools:ipmi-config
for program in "$pelkin" "$bridge"; do
  [[ -x $program ]] || { echo "no program $program (build it first)" >&2; exit 1; }
done
pelkin=$(realpath "$pelkin")
bridge=$(realpath "$bridge")

# ---- Scratch space, the peer and cleanup ----

top=$(mktemp -d /tmp/pelkin-oracle.XXXXXX)
readonly top
readonly peer=$top/peer work=$top/work
mkdir -p "$peer/state" "$work"
sim_pid=
sim_child=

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
    echo "oracle test files kept in $top" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# FreeIPMI's ipmi-config against the peer, as the peer's administrator.
oracle() {
  ipmi-config --config-file="$peer/freeipmi.conf" -h "127.0.0.1:$port" "$@"
}

# Commits the configuration file FILE (CATEGORY: core or pef).
commit() {  # category file
  if ! oracle --category="$1" --commit --filename="$2" > "$2.log" 2>&1; then
    fail "ipmi-config --commit of $(basename "$2"):"
    cat "$2.log" >&2
    return 1
  fi
}

# The BMC's configuration as "Section:Key=Value" lines: every key of the
# core category (users, LAN, channel access, cipher suite privileges, SOL)
# that ipmi-config reads, and the community string. ipmi-config exits 1
# when some key is not supported, so its output is what counts.
checkout() {  # file
  local raw=$1.raw
  oracle --checkout --verbose > "$raw" 2> "$1.err" || true
  oracle --category=pef --checkout --section=Community_String \
    >> "$raw" 2>> "$1.err" || true
  if ! grep -q '^Section Lan_Conf$' "$raw"; then
    fail "ipmi-config --checkout gave no configuration:"
    cat "$1.err" >&2
    return 1
  fi
  normalize < "$raw" > "$1"
}

normalize() {
  awk '/^Section / { section = $2; next }
       /^EndSection/ || /^[ \t]*#/ || NF == 0 { next }
       { key = $1; $1 = ""; sub(/^ +/, ""); print section ":" key "=" $0 }'
}

# The value of KEY ("Section:Key") in a normalized checkout.
value_in() {  # file key
  awk -v key="$2" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# Why KEY may differ, or nothing.
not_carried_reason() {
  local pattern
  for pattern in "${!not_carried[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob
    if [[ $1 == $pattern ]]; then
      echo "${not_carried[$pattern]}"
      return 0
    fi
  done
}

# Compares two normalized checkouts; prints one line per difference and
# returns 1 when any key outside `not_carried` and EXPECTED differs.
# EXPECTED holds "Section:Key=Value" lines that must hold afterwards instead.
compare() {  # before after [expected]
  local -A before=() after=() expected=()
  local line key reason differs=0
  while IFS= read -r line; do before[${line%%=*}]=${line#*=}; done < "$1"
  while IFS= read -r line; do after[${line%%=*}]=${line#*=}; done < "$2"
  if [[ -n ${3:-} ]]; then
    while IFS= read -r line; do expected[${line%%=*}]=${line#*=}; done < "$3"
  fi
  for key in "${!expected[@]}"; do
    if [[ ${after[$key]-<missing>} != "${expected[$key]}" ]]; then
      echo "  $key: now [${after[$key]-<missing>}], expected [${expected[$key]}]"
      differs=1
    fi
  done
  for key in $(printf '%s\n' "${!before[@]}" "${!after[@]}" | sort -u); do
    [[ -n ${expected[$key]+set} ]] && continue
    [[ ${before[$key]-<missing>} == "${after[$key]-<missing>}" ]] && continue
    reason=$(not_carried_reason "$key")
    if [[ -n $reason ]]; then
      echo "  not carried: $key: before [${before[$key]-<missing>}], now [${after[$key]-<missing>}] ($reason)"
    else
      echo "  $key: before [${before[$key]-<missing>}], now [${after[$key]-<missing>}]"
      differs=1
    fi
  done
  return "$differs"
}

# A lanplus session as USER with PASSWORD (from a file, never an argument)
# that sends Get Device ID.
session() {  # user password
  local file=$top/session-password
  (umask 077 && printf '%s\n' "$2" > "$file")
  "$system_ipmitool" -I lanplus -H 127.0.0.1 -p "$port" -U "$1" -f "$file" \
    -L USER -C 3 -N 1 -R 1 raw 0x06 0x01 > /dev/null 2>&1
}

start_peer() {
  write_lan_values "$peer/lan-values" static 192.0.2.45 255.255.255.0 \
    192.0.2.1 02:00:5e:10:20:30
  write_lan_values "$peer/lan-defaults" dhcp 0.0.0.0 0.0.0.0 0.0.0.0 \
    02:00:5e:10:20:30
  write_fru_pattern "$peer/fru.bin" 0
  cp "$peer/fru.bin" "$peer/fru-original"
  head -c 256 /dev/zero | tr '\0' '\377' > "$peer/fru-defaults"

  local password
  password=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
  (umask 077 &&
    printf '%s\n' "$password" > "$peer/password" &&
    printf 'driver-type LAN_2_0\nusername %s\npassword %s\nprivilege-level ADMIN\nworkaround-flags opensesspriv\n' \
      "$peer_user" "$password" > "$peer/freeipmi.conf")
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
    timeout "$peer_lifetime" ipmi_sim -c "$peer/lan.conf" -f "$peer/peer.emu" \
      -s "$peer/state" -n < /dev/null > "$peer/ipmi_sim.out" 2>&1 &
    sim_pid=$!
    # Up when our ipmi_sim, and nothing else, holds the port and answers.
    if sim_child=$(await_ipmi_sim "$sim_pid" "$port") &&
      session "$peer_user" "$password"; then
      echo "ipmi_sim (pid $sim_child) on 127.0.0.1:$port"
      return 0
    fi
    stop_peer
  done
  echo "ipmi_sim did not come up:" >&2
  cat "$peer/ipmi_sim.out" >&2
  exit 1
}

# Steps 1 to 3: factory, distinctive, before.
configure_peer() {
  checkout "$top/factory.txt"
  distinctive_conf > "$top/distinctive.conf"
  distinctive_pef_conf > "$top/distinctive-pef.conf"
  factory_conf > "$peer/factory.conf"
  commit core "$top/distinctive.conf"
  commit pef "$top/distinctive-pef.conf"
  printf '%s\n' "$distinctive_gateways" >> "$peer/lan-values"
  checkout "$top/before.txt"
  # The distinctive configuration is there: the comparison has something
  # to find.
  local key
  for key in Lan_Conf:Vlan_Id_Enable=Yes Lan_Conf:Vlan_id=42 \
    Lan_Conf:Default_Gateway_MAC_Address=52:54:00:0A:0B:0C \
    Lan_Conf:Backup_Gateway_IP_Address=192.0.2.254 \
    Lan_Channel:Non_Volatile_Channel_Privilege_Limit=Operator \
    Rmcpplus_Conf_Privilege:Maximum_Privilege_Cipher_Suite_Id_1=User \
    User3:Username=ops User4:Lan_Privilege_Limit=User User5:Username=night; do
    expect_eq "given: ${key%%=*}" "$(value_in "$top/before.txt" "${key%%=*}")" \
      "${key#*=}"
  done
  echo "--- factory configuration against the distinctive one:"
  compare "$top/factory.txt" "$top/before.txt" || true
}

prepare_work() {
  "$bridge" setup "$work" --lanplus 127.0.0.1 --port "$port" \
    --user "$peer_user" --password-file "$peer/password" --cipher 3 \
    > /dev/null
  install -m 755 "$here/standin_read.sh" "$work/read.exe"
  install -m 755 "$here/standin_socflash_oracle.sh" "$work/socflash.exe"
  install -m 755 "$here/standin_frubat.sh" "$work/FRUBAT.EXE"
  head -c $((3 * 0x10000)) /dev/zero > "$work/rom.ima"
  # shellcheck disable=SC2016 # the signature, not an expansion
  printf '%s' '$MODULE$' | dd of="$work/rom.ima" bs=1 seek=$((0x20000)) conv=notrunc status=none
  printf '\xaa\x55' | dd of="$work/rom.ima" bs=1 seek=$((0x2003e)) conv=notrunc status=none
  export PEER_DIR=$peer PEER_PORT=$port PEER_USER=$peer_user
  export PEER_PASSWORD_FILE=$peer/password
  export PEER_FLASH_STANDIN=$here/standin_socflash.sh
}

write_password_file() {
  (umask 077 && printf '%s\n' "$users_password_lines" > "$work/USERS.PW")
}

# Built with the sanitizers, pelkin and its bridge runs skip the leak scan
# at exit, as in the peer tests (it costs more than a request).
run_pelkin() {
  local started=$SECONDS
  pelkin_status=0
  (cd "$work" &&
    LD_PRELOAD=$faketime_lib FAKETIME="+0 x100" FAKETIME_DONT_FAKE_MONOTONIC=1 \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0" \
      "$pelkin" "$1" > "$work/screen.txt" 2> "$work/screen.err") ||
    pelkin_status=$?
  echo "pelkin $1: exit $pelkin_status after $((SECONDS - started)) s"
  echo "--- screen"
  cat "$work/screen.txt"
  [[ -f $work/result.txt ]] && { echo "--- result.txt"; cat "$work/result.txt"; }
  echo "--- requests: $(grep -c '^ipmitool ' "$work/update.log" || true)"
}

# The flash stand-in really reset what the test looks at.
expect_flash_reset() {
  [[ -s $peer/after-flash.conf ]] || { fail "the flash stand-in ran no checkout"; return; }
  normalize < "$peer/after-flash.conf" > "$top/after-flash.txt"
  local key
  for key in Lan_Conf:Vlan_Id_Enable=No Lan_Conf:Default_Gateway_MAC_Address=00:00:00:00:00:00 \
    Lan_Channel:Non_Volatile_Channel_Privilege_Limit=Administrator \
    Rmcpplus_Conf_Privilege:Maximum_Privilege_Cipher_Suite_Id_1=Administrator \
    User3:Username= User3:Lan_Enable_IPMI_Msgs=No User5:Lan_Privilege_Limit=No_Access; do
    expect_eq "reset by the flash: ${key%%=*}" \
      "$(value_in "$top/after-flash.txt" "${key%%=*}")" "${key#*=}"
  done
}

# Step 5.
expect_carried() {  # [expected]
  checkout "$top/after.txt"
  echo "--- differences, before the update against after it:"
  if compare "$top/before.txt" "$top/after.txt" "${1:-}"; then
    echo "ok: every key carried"
  else
    fail "keys differ after the update (above)"
  fi
}

# Step 6, with USERS.PW.
expect_sessions() {
  local line user password
  while read -r _ user password; do
    local name
    name=$(value_in "$top/before.txt" "User$user:Username")
    if session "$name" "$password"; then
      echo "ok: user $user ($name) logs in with its password"
    else
      fail "user $user ($name) cannot log in with its password"
    fi
    if session "$name" "${password}x"; then
      fail "user $user ($name) logs in with a wrong password"
    fi
  done <<< "$users_password_lines"
}

# No password of USERS.PW shows anywhere but there: not on the screen, in
# the run log, the snapshot or result.txt (nor in any other file the run
# leaves).
expect_passwords_kept() {
  local id password leaked
  while read -r _ id password; do
    leaked=$(grep -rlF -- "$password" "$work" | grep -vx "$work/USERS.PW" || true)
    if [[ -n $leaked ]]; then
      fail "the password of user $id shows in: $leaked"
    else
      echo "ok: the password of user $id shows nowhere"
    fi
  done <<< "$users_password_lines"
}

# ---- Cases ----

case_update() {
  write_password_file
  run_pelkin /u
  expect_eq "exit code" "$pelkin_status" 0
  expect_passwords_kept
  expect_flash_reset
  expect_carried
  expect_sessions
}

case_update_all() {
  write_password_file
  run_pelkin /a
  expect_eq "exit code" "$pelkin_status" 0
  expect_passwords_kept
  expect_flash_reset
  expect_carried
  expect_sessions
}

# Without USERS.PW: names and privileges come back, but no user the
# factory configuration had disabled is turned on (on ipmi_sim, IPMI
# messaging is the account's enabled flag).
case_no_passwords() {
  run_pelkin /u
  expect_eq "exit code" "$pelkin_status" 0
  expect_flash_reset
  local user expected=$top/expected.txt
  : > "$expected"
  for user in 3 4 5; do
    expect_eq "user $user disabled by the factory configuration" \
      "$(value_in "$top/factory.txt" "User$user:Lan_Enable_IPMI_Msgs")" No
    echo "User$user:Lan_Enable_IPMI_Msgs=No" >> "$expected"
    if grep -qF "User $user (" "$work/screen.txt" &&
      grep -F "User $user (" "$work/screen.txt" | grep -qF "password not carried"; then
      echo "ok: user $user reported as not carried"
    else
      fail "no line says that the password of user $user was not carried"
    fi
  done
  expect_carried "$expected"
  local name password
  while read -r _ user password; do
    name=$(value_in "$top/before.txt" "User$user:Username")
    if session "$name" "$password"; then
      fail "user $user ($name) logs in although its password was not given"
    else
      echo "ok: user $user ($name) cannot log in"
    fi
  done <<< "$users_password_lines"
}

# No pelkin: the flash stand-in alone must leave differences that the
# comparison reports, and ipmi-config putting the configuration back (what
# pelkin has to do) must leave none.
case_harness() {
  cp "$peer/lan-values" "$top/lan-values.before"
  (cd "$work" && ./socflash.exe if=rom.ima) > /dev/null ||
    fail "the flash stand-in failed"
  expect_flash_reset
  checkout "$top/after.txt"
  local report
  if report=$(compare "$top/before.txt" "$top/after.txt"); then
    fail "the comparison found no difference after a flash"
  else
    echo "--- what the flash alone changed:"
    echo "$report"
    local key
    for key in Lan_Conf:Vlan_id User3:Username User4:Lan_Privilege_Limit \
      Lan_Conf:Backup_Gateway_MAC_Address; do
      grep -qF "  $key: before" <<< "$report" ||
        fail "the comparison does not report $key"
    done
  fi
  # Put it back as a tool should: the configuration, and the LAN values
  # behind the peer's LAN interface.
  commit core "$top/distinctive.conf"
  cp "$top/lan-values.before" "$peer/lan-values"
  expect_carried
  expect_sessions
}

start_peer
configure_peer
prepare_work
"case_$case_name"
if ((failed)); then
  echo "oracle test $case_name: FAILED" >&2
  exit 1
fi
echo "oracle test $case_name: passed"
