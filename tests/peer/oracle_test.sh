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
#      of up to 16 characters, the PEF control and delays, an event filter,
#      an alert policy and an alert string of four blocks, and thresholds
#      and hysteresis of the two sensors the emulator file gives ipmi_sim
#      (its chassis keeps no setting to give). ipmi_sim keeps the gateway
#      MACs and the backup gateway only at a commit write inside set in
#      progress, which ipmi-config does not send: those go into the peer's
#      LAN interface file, where the flash stand-in resets them too;
#   3. checks it out (before);
#   4. runs pelkin through the bridge; the flash stand-in commits the
#      factory configuration with ipmi-config and clears the whole PEF
#      configuration with raw requests, as a flash would leave them;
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

# The alert string: four blocks of 16 bytes on the BMC (ipmi-config takes
# a value up to its first blank).
readonly alert_string=CPU-temperature-above-the-critical-limit-in-rack-7-slot-12

distinctive_pef_conf() {
  printf 'Section Community_String\n\tCommunity_String pelkin-ops\nEndSection\n'
  cat << EOF
Section PEF_Conf
	Enable_PEF                                    Yes
	Enable_PEF_Event_Messages                     No
	Enable_PEF_Startup_Delay                      Yes
	Enable_PEF_Alert_Startup_Delay                No
	Enable_Alert_Action                           Yes
	Enable_Power_Down_Action                      No
	Enable_Reset_Action                           Yes
	Enable_Power_Cycle_Action                     No
	Enable_OEM_Action                             No
	Enable_Diagnostic_Interrupt                   Yes
	Startup_Delay                                 45
	Alert_Startup_Delay                           17
EndSection
Section Event_Filter_4
	Filter_Type                                   Software_Configurable
	Enable_Filter                                 Yes
	Event_Filter_Action_Alert                     Yes
	Event_Filter_Action_Power_Cycle               Yes
	Alert_Policy_Number                           3
	Event_Severity                                Critical
	Generator_Id_Byte_1                           0x20
	Generator_Id_Byte_2                           0x00
	Sensor_Type                                   Temperature
	Sensor_Number                                 0x01
	Event_Trigger                                 0x01
	Event_Data1_Offset_Mask                       0x0200
	Event_Data1_AND_Mask                          0x0F
	Event_Data1_Compare1                          0x09
	Event_Data2_AND_Mask                          0xFF
EndSection
Section Alert_Policy_3
	Policy_Type                                   Proceed_To_Next_Entry_Different_Channel
	Policy_Enabled                                Yes
	Policy_Number                                 3
	Destination_Selector                          1
	Channel_Number                                1
	Alert_String_Set_Selector                     6
	Event_Specific_Alert_String                   Yes
EndSection
Section Alert_String_6
	Event_Filter_Number                           4
	Alert_String_Set                              6
	Alert_String                                  $alert_string
EndSection
EOF
}

distinctive_sensors_conf() {
  cat << 'EOF'
Section 1_CPU_Temp
	Lower_Non_Critical_Threshold                  12.000000
	Upper_Critical_Threshold                      80.000000
	Upper_Non_Recoverable_Threshold               90.000000
	Positive_Going_Threshold_Hysteresis           3.000000
	Negative_Going_Threshold_Hysteresis           4.000000
EndSection
Section 2_Fan1
	Lower_Critical_Threshold                      600.000000
EndSection
EOF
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
  # Two slots that no one ever gave access (they read "reserved" before
  # the update): the image gives one of them No Access, as images do, and
  # the other access it never had.
  printf 'Section User9\n\tLan_Privilege_Limit No_Access\nEndSection\n'
  printf 'Section User10\n\tLan_Privilege_Limit User\nEndSection\n'
}

factory_sensors_conf() {
  cat << 'EOF'
Section 1_CPU_Temp
	Lower_Non_Critical_Threshold                  10.000000
	Lower_Critical_Threshold                      5.000000
	Lower_Non_Recoverable_Threshold               2.000000
	Upper_Non_Critical_Threshold                  75.000000
	Upper_Critical_Threshold                      85.000000
	Upper_Non_Recoverable_Threshold               95.000000
	Positive_Going_Threshold_Hysteresis           2.000000
	Negative_Going_Threshold_Hysteresis           2.000000
EndSection
Section 2_Fan1
	Lower_Non_Critical_Threshold                  800.000000
	Lower_Critical_Threshold                      500.000000
	Lower_Non_Recoverable_Threshold               250.000000
EndSection
EOF
}

# The factory PEF configuration, all of it zero on ipmi_sim, as raw
# requests for "ipmitool exec": the PEF control, action control and both
# delays, event filters 1 to 15 (the table and its data 1), alert policies
# 1 to 15, and alert strings 0 to 15 (their keys and the four blocks of 16
# bytes ipmi_sim keeps of each). ipmi-config would write an empty string as
# one zero byte, leaving the rest of the string behind it.
factory_pef_raw() {
  local zeros16 set block parameter
  zeros16=$(printf ' 0%.0s' {1..16})
  for parameter in 1 2 3 4; do echo "raw 0x04 0x12 $parameter 0"; done
  for set in {1..15}; do
    echo "raw 0x04 0x12 6 $set$zeros16 0 0 0 0"
    echo "raw 0x04 0x12 7 $set 0"
    echo "raw 0x04 0x12 9 $set 0 0 0"
  done
  for set in {0..15}; do
    echo "raw 0x04 0x12 12 $set 0 0"
    for block in 1 2 3 4; do echo "raw 0x04 0x12 13 $set $block$zeros16"; done
  done
}

# Keys of the distinctive PEF and sensor configuration as the checkout
# shows them, and the same keys as the flash leaves them.
readonly given_pef_and_sensors=(
  PEF_Conf:Enable_PEF=Yes PEF_Conf:Startup_Delay=45
  PEF_Conf:Alert_Startup_Delay=17 Event_Filter_4:Enable_Filter=Yes
  Event_Filter_4:Alert_Policy_Number=3 Event_Filter_4:Sensor_Type=Temperature
  Alert_Policy_3:Policy_Enabled=Yes Alert_Policy_3:Alert_String_Set_Selector=6
  "Alert_String_6:Alert_String=$alert_string"
  Alert_String_6:Event_Filter_Number=4
  1_CPU_Temp:Lower_Non_Critical_Threshold=12.000000
  1_CPU_Temp:Upper_Critical_Threshold=80.000000
  1_CPU_Temp:Negative_Going_Threshold_Hysteresis=4.000000
  2_Fan1:Lower_Critical_Threshold=600.000000
)
readonly flashed_pef_and_sensors=(
  PEF_Conf:Enable_PEF=No PEF_Conf:Startup_Delay=0
  PEF_Conf:Alert_Startup_Delay=0 Event_Filter_4:Enable_Filter=No
  Event_Filter_4:Alert_Policy_Number=0 Event_Filter_4:Sensor_Type=Reserved
  Alert_Policy_3:Policy_Enabled=No Alert_Policy_3:Alert_String_Set_Selector=0
  Alert_String_6:Alert_String=
  Alert_String_6:Event_Filter_Number=0
  1_CPU_Temp:Lower_Non_Critical_Threshold=10.000000
  1_CPU_Temp:Upper_Critical_Threshold=85.000000
  1_CPU_Temp:Negative_Going_Threshold_Hysteresis=2.000000
  2_Fan1:Lower_Critical_Threshold=500.000000
)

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

# FreeIPMI's ipmi-config against the peer, as the peer's administrator,
# with an SDR cache of this peer's own (the default one is named by the
# host, 127.0.0.1, for every peer).
oracle() {
  ipmi-config --config-file="$peer/freeipmi.conf" -h "127.0.0.1:$port" \
    --sdr-cache-directory="$peer/sdr-cache" --quiet-cache "$@"
}

# The categories that the checkouts read.
readonly categories=core,pef,chassis,sensors

# Commits the configuration file FILE (CATEGORY: core, pef or sensors).
commit() {  # category file
  if ! oracle --category="$1" --commit --filename="$2" > "$2.log" 2>&1; then
    fail "ipmi-config --commit of $(basename "$2"):"
    cat "$2.log" >&2
    return 1
  fi
}

# The BMC's configuration as "Section:Key=Value" lines: every key that
# ipmi-config reads of the core category (users, LAN, channel access,
# cipher suite privileges, SOL), the PEF (among it the community string),
# the chassis and the sensors. ipmi_sim answers no DCMI request, and the
# dcmi category has no key there. ipmi-config exits 1 when some key is not
# supported, so its output is what counts.
checkout() {  # file
  local raw=$1.raw section
  oracle --category="$categories" --checkout --verbose > "$raw" 2> "$1.err" ||
    true
  for section in Lan_Conf PEF_Conf Chassis_Power_Conf 1_CPU_Temp 2_Fan1; do
    if ! grep -qx "Section $section" "$raw"; then
      fail "ipmi-config --checkout gave no section $section:"
      cat "$1.err" >&2
      return 1
    fi
  done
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
    # A slot never given access reads "reserved" (no value); No Access is
    # the same setting, and what a BMC takes in its place.
    if [[ $key == User*:Lan_Privilege_Limit && -n ${before[$key]+set} &&
      -z ${before[$key]} && ${after[$key]-} == No_Access ]]; then
      echo "  same: $key: before [] (reserved), now [No_Access]"
      continue
    fi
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
  mkdir -p "$peer/sdr-cache"
  cat > "$peer/peer.emu" << EOF
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_add_fru_data 0x20 0 256 file 0 "$peer/fru.bin"
$(sensor_records)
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
  distinctive_sensors_conf > "$top/distinctive-sensors.conf"
  factory_conf > "$peer/factory.conf"
  factory_sensors_conf > "$peer/factory-sensors.conf"
  factory_pef_raw > "$peer/factory-pef.raw"
  commit core "$top/distinctive.conf"
  # A reserved privilege limit cannot be written: the slot that the image
  # gave access gets No Access instead.
  printf 'Section User10\n\tLan_Privilege_Limit No_Access\nEndSection\n' \
    > "$top/reserved.conf"
  commit core "$top/reserved.conf"
  commit pef "$top/distinctive-pef.conf"
  commit sensors "$top/distinctive-sensors.conf"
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
    User3:Username=ops User4:Lan_Privilege_Limit=User User5:Username=night \
    "${given_pef_and_sensors[@]}"; do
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
    User3:Username= User3:Lan_Enable_IPMI_Msgs=No User5:Lan_Privilege_Limit=No_Access \
    User9:Lan_Privilege_Limit=No_Access User10:Lan_Privilege_Limit=User \
    "${flashed_pef_and_sensors[@]}"; do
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
      Lan_Conf:Backup_Gateway_MAC_Address "${given_pef_and_sensors[@]%%=*}"; do
      grep -qF "  $key: before" <<< "$report" ||
        fail "the comparison does not report $key"
    done
  fi
  # Put it back as a tool should: the configuration, and the LAN values
  # behind the peer's LAN interface.
  commit core "$top/distinctive.conf"
  # A reserved privilege limit cannot be written: the slot that the image
  # gave access gets No Access instead.
  printf 'Section User10\n\tLan_Privilege_Limit No_Access\nEndSection\n' \
    > "$top/reserved.conf"
  commit core "$top/reserved.conf"
  commit pef "$top/distinctive-pef.conf"
  commit sensors "$top/distinctive-sensors.conf"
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
