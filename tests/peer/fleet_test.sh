#!/usr/bin/env bash
# The Ansible playbooks of deploy/ansible against OpenIPMI ipmi_sim BMCs on
# loopback ports, each with its own LAN settings, MAC address and FRU, in
# three parts that run as tests of their own:
# update, a fleet of eight:
#   1. the playbook updates all eight, four at a time; one BMC stops
#      answering right after its flash: that host fails, the seven others
#      are updated with every setting back (checked with the system ipmitool);
#   2. the BMC answers again; the same playbook again finishes that host with
#      every setting back and leaves the seven others alone ("ok", not
#      "changed", and not flashed again);
# all, one BMC:
#   3. "/a" out-of-band: the role refuses it, nothing is flashed, the BMC
#      stays where it is; with the host's statement that the image keeps
#      the BMC's LAN settings (which this image does not), the whole-image
#      flash moves the BMC to another port, as a reset LAN address would,
#      and the update is lost to the admin host: what the refusal prevents;
# inband, no BMC:
#   4. the in-band playbook on this machine as its own "server", with no
#      IPMI at all: the work directory is made and the host fails.
#
#   fleet_test.sh PELKIN BRIDGE SOURCE_DIR update|all|inband [LAN_HELPER]
#
# Each ipmi_sim runs LAN_HELPER (pelkin_lan_config, beside pelkin unless
# given) for every LAN parameter it is asked for: a compiled program, as a
# real BMC answers such a read from its own memory. A shell script there
# costs tens of milliseconds of process starts a call; with several BMCs
# on a busy machine an answer then came later than a message's timeout,
# and every resend made the peer run it once more.
#
# pelkin runs with its clock sped up by libfaketime, its pauses shorter and
# the time limits of its children, on the monotonic clock that libfaketime
# is told to leave alone, in real time; Ansible, ipmi_sim and the system
# ipmitool run in real time. The ipmi_sim processes started here
# are stopped (by their process ids) however the test ends.
#
# Needs the Debian packages of scripts/peer-packages (openipmi, ipmitool,
# libfaketime, iproute2, ansible-core). Without them the test is skipped
# (exit 77), or fails when CI=true.
set -euo pipefail

pelkin=${1:?pelkin program}
bridge=${2:?bridge program}
source_dir=${3:?source directory}
part=${4:?part: update, all or inband}
lan_helper=${5:-$(dirname "$pelkin")/pelkin_lan_config}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here
# shellcheck source=tests/peer/peer_lib.sh
source "$here/peer_lib.sh"
case $part in
  update) fleet_size=8 ;;
  all) fleet_size=1 ;;
  inband) fleet_size=0 ;;
  *) echo "unknown part $part: update, all or inband" >&2; exit 2 ;;
esac
readonly fleet_size batch=4
# The BMC that stops answering after its flash.
readonly lost=3
# Whether the tool keeps a snapshot of the settings until it has proven them
# back, and resumes from it when the same command runs again.
readonly tool_resumes=true
# Seconds an ipmi_sim of this test may live at most: as long as the test
# may take (its CTest time limit).
readonly peer_lifetime=1800

require_peer_packages "fleet test" ansible-core:ansible-playbook
for program in "$pelkin" "$bridge" "$lan_helper"; do
  [[ -x $program ]] || { echo "no program $program (build it first)" >&2; exit 1; }
done
pelkin=$(realpath "$pelkin")
bridge=$(realpath "$bridge")
playbook=$(realpath "$source_dir/deploy/ansible/update.yml")
inband_playbook=$(realpath "$source_dir/deploy/ansible/update-inband.yml")

top=$(mktemp -d /tmp/pelkin-fleet.XXXXXX)
readonly top
declare -a port sim_pid sim_child

stop_peers() {
  local n
  for ((n = 1; n <= fleet_size; ++n)); do
    # A stopped ipmi_sim would not act on the end signal.
    [[ -n ${sim_child[n]:-} ]] && kill -CONT "${sim_child[n]}" 2> /dev/null
    if [[ -n ${sim_pid[n]:-} ]]; then
      kill "${sim_pid[n]}" 2> /dev/null || true
      wait "${sim_pid[n]}" 2> /dev/null || true
    fi
    sim_pid[n]=
    sim_child[n]=
    if [[ -f $top/bmc$n/moved.pid ]]; then
      kill "$(cat "$top/bmc$n/moved.pid")" 2> /dev/null || true
      rm -f "$top/bmc$n/moved.pid"
    fi
  done
}

cleanup() {
  local status=$?
  stop_peers
  if ((status == 0 && failed == 0)); then
    rm -rf "$top"
  else
    echo "fleet test files kept in $top" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The system ipmitool, straight to BMC N: the data bytes on one line.
peer_raw() {  # n bytes...
  bmc_raw "${port[$1]}" "$top/bmc$1/password" 1 "${@:2}"
}

# BMC N's settings: source, IP, mask, gateway, MAC, then the whole FRU.
peer_settings() {  # n
  bmc_settings "${port[$1]}" "$top/bmc$1/password" 1
}

# Reads the settings of the BMCs N... at once, each into its file
# bmcN/settings-NAME: one ipmitool at a time per BMC, as peer_settings does.
peer_settings_of() {  # name n...
  local name=$1 n pids=()
  shift
  for n in "$@"; do
    peer_settings "$n" > "$top/bmc$n/settings-$name" &
    pids+=($!)
  done
  # By process id: the ipmi_sim processes are children of this shell too.
  for n in "${pids[@]}"; do wait "$n"; done
}

# Makes BMC N's files: settings of its own, what a flash leaves, its
# password, its LAN interface program and its emulator commands.
make_peer() {
  local n=$1 dir=$top/bmc$n
  mkdir -p "$dir/state"
  write_lan_values "$dir/lan-values" static "198.51.100.$((10 + n))" \
    "255.255.$((240 + n)).0" "198.51.100.$((200 + n))" "02:00:5e:a0:0$n:$((10 + n))"
  write_lan_values "$dir/lan-defaults" dhcp 0.0.0.0 0.0.0.0 0.0.0.0 \
    "02:00:5e:a0:0$n:$((10 + n))"
  write_fru_pattern "$dir/fru.bin" $((n * 29))
  head -c 256 /dev/zero | tr '\0' '\377' > "$dir/fru-defaults"
  od -An -tx1 -N8 /dev/urandom | tr -d ' \n' > "$dir/password"
  echo >> "$dir/password"
  chmod 600 "$dir/password"
  install -m 755 "$lan_helper" "$dir/lan_config"
  cat > "$dir/peer.emu" << EMU
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_add_fru_data 0x20 0 256 file 0 "$dir/fru.bin"
mc_enable 0x20
EMU
}

# Starts BMC N's ipmi_sim on a free loopback port; waits until it answers.
start_peer() {
  local n=$1 dir=$top/bmc$n
  for _ in 1 2 3; do
    port[n]=$(free_port) || break
    cat > "$dir/lan.conf" << CONF
name "bmc$n"
set_working_mc 0x20
  startlan 1
    addr 127.0.0.1 ${port[n]}
    priv_limit admin
    allowed_auths_callback none md2 md5 straight
    allowed_auths_user none md2 md5 straight
    allowed_auths_operator none md2 md5 straight
    allowed_auths_admin none md2 md5 straight
    guid a123456789abcdefa123456789abcde$n
    lan_config_program "$dir/lan_config $dir/lan-values"
  endlan
  user 2 true "$peer_user" "$(cat "$dir/password")" admin 10 none md2 md5 straight
CONF
    # With -d ipmi_sim notes every session it opens ("Activate session")
    # on its console, whose input is a FIFO that this script holds open:
    # ipmi_sim ends with it.
    [[ -p $dir/console ]] || mkfifo "$dir/console"
    exec {console_fd}<> "$dir/console"
    timeout "$peer_lifetime" ipmi_sim -d -c "$dir/lan.conf" -f "$dir/peer.emu" \
      -s "$dir/state" < "$dir/console" > "$dir/ipmi_sim.out" 2>&1 &
    sim_pid[n]=$!
    if sim_child[n]=$(await_ipmi_sim "${sim_pid[n]}" "${port[n]}") &&
      peer_raw "$n" 0x06 0x01 > /dev/null; then
      echo "${sim_child[n]}" > "$dir/sim.pid"
      echo "bmc$n: ipmi_sim (pid ${sim_child[n]}) on 127.0.0.1:${port[n]}"
      return 0
    fi
    kill "${sim_pid[n]}" 2> /dev/null || true
    wait "${sim_pid[n]}" 2> /dev/null || true
    sim_pid[n]= sim_child[n]=
  done
  echo "ipmi_sim of bmc$n did not come up:" >&2
  cat "$dir/ipmi_sim.out" >&2
  exit 1
}

# The kit: the stand-ins, and a programmer that, for a BMC whose directory
# holds "unreachable-after-flash", stops that BMC's ipmi_sim (SIGSTOP: it
# keeps its port and state but answers nothing) right after the flash; and
# for a BMC whose directory holds "moves-on-reset" (a port), a whole-image
# flash moves the BMC to that port, as a LAN address reset to the image's
# would: its ipmi_sim stops and a new one answers there, in real time.
make_kit() {
  mkdir -p "$top/kit"
  install -m 755 "$here/standin_read.sh" "$top/kit/read.exe"
  install -m 755 "$here/standin_frubat.sh" "$top/kit/FRUBAT.EXE"
  install -m 755 "$here/standin_socflash.sh" "$top/kit/socflash.sh"
  cat > "$top/kit/socflash.exe" << KIT
#!/bin/sh
"$top/kit/socflash.sh" "\$@" || exit
if [ -e "\$PEER_DIR/unreachable-after-flash" ]; then
  kill -STOP "\$(cat "\$PEER_DIR/sim.pid")"
fi
if [ -e "\$PEER_DIR/moves-on-reset" ]; then
  case " \$* " in
    *" skip="*) ;;
    *)
      kill -STOP "\$(cat "\$PEER_DIR/sim.pid")"
      sed "s/addr 127.0.0.1 [0-9]*/addr 127.0.0.1 \$(cat "\$PEER_DIR/moves-on-reset")/" \
        "\$PEER_DIR/lan.conf" > "\$PEER_DIR/lan-moved.conf"
      env -u LD_PRELOAD -u FAKETIME setsid timeout $peer_lifetime ipmi_sim \
        -c "\$PEER_DIR/lan-moved.conf" -f "\$PEER_DIR/peer.emu" \
        -s "\$PEER_DIR/state" -n < /dev/null > "\$PEER_DIR/ipmi_sim-moved.out" 2>&1 &
      echo \$! > "\$PEER_DIR/moved.pid"
      ;;
  esac
fi
KIT
  chmod 755 "$top/kit/socflash.exe"
}

make_image() {
  head -c $((3 * 0x10000)) /dev/zero > "$top/rom.ima"
  # shellcheck disable=SC2016 # the signature, not an expansion
  printf '%s' '$MODULE$' | dd of="$top/rom.ima" bs=1 seek=$((0x20000)) conv=notrunc status=none
  printf '\xaa\x55' | dd of="$top/rom.ima" bs=1 seek=$((0x2003e)) conv=notrunc status=none
}

# The words in front of every pelkin command: its clock a hundred times
# faster but for the children's limits (and what a sanitizer build needs to
# run beside libfaketime).
speedup="env, \"LD_PRELOAD=$faketime_lib\", \"FAKETIME=+0 x100\""
speedup+=", \"FAKETIME_DONT_FAKE_MONOTONIC=1\""
speedup+=", \"ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\""

make_inventory() {
  local n
  {
    echo "bmcs:"
    echo "  vars:"
    echo "    pelkin_bin: $pelkin"
    echo "    pelkin_bridge_bin: $bridge"
    echo "    pelkin_image: $top/rom.ima"
    echo "    pelkin_image_version: \"9.08\""
    echo "    pelkin_kit_dir: $top/kit"
    echo "    pelkin_bmc_user: $peer_user"
    echo "    pelkin_bmc_cipher: 3"
    # Patient enough for a loaded test machine (a request that gets no
    # answer fails the update, as it should), but the lost BMC gives up
    # soon: it is polled twenty times.
    echo "    pelkin_bmc_timeout: 2"
    echo "    pelkin_bmc_retries: 3"
    echo "    pelkin_work_root: $top/work"
    echo "    pelkin_results_dir: $top/results"
    echo "    pelkin_poll_interval: 1"
    echo "  hosts:"
    for ((n = 1; n <= fleet_size; ++n)); do
      echo "    bmc$n:"
      echo "      ansible_host: 127.0.0.1"
      echo "      pelkin_bmc_port: ${port[n]}"
      if ((n == lost)); then
        echo "      pelkin_bmc_timeout: 1"
        echo "      pelkin_bmc_retries: 1"
      fi
      echo "      pelkin_bmc_password_file: $top/bmc$n/password"
      echo "      pelkin_command_prefix: [$speedup, \"PEER_DIR=$top/bmc$n\", \"PEER_PORT=${port[n]}\", \"PEER_USER=$peer_user\", \"PEER_PASSWORD_FILE=$top/bmc$n/password\"]"
    done
  } > "$top/inventory.yml"
}

# Runs the playbook; leaves its output in $top/NAME.out, its exit status in
# $play_status.
run_playbook() {
  local name=$1 started=$SECONDS
  play_status=0
  (cd "$top" &&
    ANSIBLE_CONFIG=$top/ansible.cfg ANSIBLE_LOCAL_TEMP=$top/ansible-tmp \
      ANSIBLE_ASYNC_DIR=$top/ansible-async ANSIBLE_NOCOLOR=1 \
      ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0 \
      ansible-playbook -i "$top/inventory.yml" "$playbook" \
      -e pelkin_serial=$batch "${@:2}" > "$top/$name.out" 2>&1) || play_status=$?
  echo "playbook ($name): exit $play_status after $((SECONDS - started)) s"
  sed -n '/^PLAY RECAP/,$p' "$top/$name.out"
}

# The recap counter COUNTER of host HOST in playbook output NAME.
recap() {
  sed -n "s/^$2 *:.* $3=\([0-9]*\).*/\1/p" "$top/$1.out"
}

key_of() {  # host key
  sed -n "s/^$2=//p" "$top/results/$1/result.txt"
}

flashes_of() {
  wc -l 2> /dev/null < "$top/bmc$1/socflash.args" || echo 0
}

# ---- The fleet ----

started_all=$SECONDS
# The BMCs, and those that are not lost.
bmcs=() kept=()
for ((n = 1; n <= fleet_size; ++n)); do
  bmcs+=("$n")
  ((n == lost)) || kept+=("$n")
done
for ((n = 1; n <= fleet_size; ++n)); do
  make_peer "$n"
  start_peer "$n"
done
peer_settings_of before ${bmcs[@]+"${bmcs[@]}"}
make_kit
make_image
make_inventory
# Ansible's settings for the test alone, none of the user's: each module
# is fed to Python on its standard input (pipelining) rather than written
# to a file first and run in a few more shell steps. What the role does
# stays the same.
cat > "$top/ansible.cfg" << CFG
[connection]
pipelining = True
CFG

# ---- The update: one BMC lost after its flash ----

if [[ $part == update ]]; then
  touch "$top/bmc$lost/unreachable-after-flash"

  run_playbook update
  expect_eq "playbook exit with a failed host" "$play_status" 2
  expect_eq "batches of $batch" \
    "$(grep -c '^PLAY \[Update BMC firmware with pelkin\]' "$top/update.out")" \
    $((fleet_size / batch))
  expect_eq "bmc$lost failed" "$(recap update "bmc$lost" failed)" 1
  expect_eq "summary names bmc$lost" \
    "$(grep -c "\"bmc$lost: NOT FINISHED" "$top/update.out")" 1
  kill -CONT "${sim_child[lost]}"
  rm "$top/bmc$lost/unreachable-after-flash"
  # Sessions the bridge opened on each BMC for the update: it asks for the
  # administrator level by name (max priv 4), the system ipmitool of the
  # test's own reads for the highest level the user has (max priv 0).
  for ((n = 1; n <= fleet_size; ++n)); do
    sessions=$(grep -c 'Activate session: Session started, max priv 4' \
      "$top/bmc$n/ipmi_sim.out" || true)
    echo "bmc$n: $sessions sessions of the bridge in the update"
    expect_eq "bmc$n: 1 to 3 sessions in the update" \
      "$((sessions >= 1 && sessions <= 3))" 1
  done
  peer_settings_of update "${kept[@]}"
  for ((n = 1; n <= fleet_size; ++n)); do
    ((n == lost)) && continue
    expect_eq "bmc$n ok" "$(recap update "bmc$n" failed)/$(recap update "bmc$n" unreachable)" 0/0
    expect_eq "bmc$n result" "$(key_of "bmc$n" exit) $(key_of "bmc$n" flash)" "0 done"
    expect_eq "bmc$n run log fetched" "$(grep -c 'Update firmware completion!!' "$top/results/bmc$n/update.log")" 1
    expect_eq "bmc$n settings after the update" "$(cat "$top/bmc$n/settings-update")" "$(cat "$top/bmc$n/settings-before")"
  done
  if $tool_resumes; then
    expect_eq "bmc$lost result" \
      "$(key_of "bmc$lost" exit) $(key_of "bmc$lost" flash) $(key_of "bmc$lost" lan1) $(key_of "bmc$lost" fru) $(key_of "bmc$lost" pending)" \
      "1 done saved saved yes"
  else
    expect_eq "bmc$lost result" "$(key_of "bmc$lost" exit) $(key_of "bmc$lost" flash)" "1 done"
  fi

  # ---- The rerun: the lost BMC answers again ----

  if ! $tool_resumes; then
    # The tool does not prove its restores yet, so no host counts as finished
    # on its own. Host 1 is given the result of a run that proved every
    # setting back, host 2 one whose BMC reports another version than the
    # image's: the role must leave host 1 alone and update host 2 again.
    for n in 1 2; do
      sed -i -e 's/=restored$/=verified/' "$top/work/bmc$n/result.txt"
    done
    sed -i -e 's/^firmware_after=.*/firmware_after=9.07/' "$top/work/bmc2/result.txt"
    cp "$top/work/bmc1/result.txt" "$top/results/bmc1/result.txt"
  fi
  run_playbook rerun
  expect_eq "rerun exit" "$play_status" 0
  if $tool_resumes; then
    peer_settings_of rerun "${bmcs[@]}"
  else
    peer_settings_of rerun "${kept[@]}"
  fi
  for ((n = 1; n <= fleet_size; ++n)); do
    if $tool_resumes || ((n != lost)); then
      expect_eq "bmc$n settings after the rerun" "$(cat "$top/bmc$n/settings-rerun")" "$(cat "$top/bmc$n/settings-before")"
    fi
    if $tool_resumes || ((n == 1)); then
      finished=finished
    else
      finished="NOT FINISHED"
    fi
    expect_eq "bmc$n $finished" "$(grep -c "\"bmc$n: $finished" "$top/rerun.out")" 1
    if ((n == lost)) && $tool_resumes; then
      # Its flash was done before it was lost: restored, not flashed again.
      expect_eq "bmc$n not flashed again" "$(flashes_of "$n")" 1
      expect_eq "bmc$n changed in the rerun" "$(($(recap rerun "bmc$n" changed) > 0))" 1
      expect_eq "bmc$n result of the rerun" \
        "$(key_of "bmc$n" exit) $(key_of "bmc$n" flash) $(key_of "bmc$n" flashed)" "0 done earlier-run"
      expect_eq "bmc$n resumed" "$(grep -c '^Pending update found' "$top/results/bmc$n/update.log")" 1
      expect_eq "bmc$n says the flash is done" \
        "$(grep -c '^Flash already done .*: restoring the saved settings\.$' "$top/results/bmc$n/update.log")" 1
    elif ((n == lost)) || ! { $tool_resumes || ((n == 1)); }; then
      expect_eq "bmc$n flashed again" "$(flashes_of "$n")" 2
      expect_eq "bmc$n changed in the rerun" "$(($(recap rerun "bmc$n" changed) > 0))" 1
      expect_eq "bmc$n result of the rerun" "$(key_of "bmc$n" exit) $(key_of "bmc$n" flash)" "0 done"
    else
      expect_eq "bmc$n flashed once" "$(flashes_of "$n")" 1
      expect_eq "bmc$n left alone in the rerun" "$(recap rerun "bmc$n" changed)" 0
    fi
  done
  echo "fleet of $fleet_size: $((SECONDS - started_all)) s in all"
fi

# ---- "/a" out-of-band: refused, so the fleet cannot cut itself off ----

if [[ $part == all ]]; then
  # BMC 1, with a programmer kit whose whole-image flash moves it.
  moved_port=$(free_port)
  echo "$moved_port" > "$top/bmc1/moves-on-reset"
  run_playbook all_refused --limit bmc1 -e pelkin_option=/a
  expect_eq "/a out-of-band: host failed" "$play_status $(recap all_refused bmc1 failed)" "2 1"
  expect_eq "/a out-of-band: says why and what to do" \
    "$(grep -c 'pelkin /a on bmc1 refused: .*update-inband.yml.*pelkin_image_keeps_lan: true' "$top/all_refused.out")" 1
  expect_eq "/a out-of-band: not flashed" "$(flashes_of 1)" 0
  expect_eq "/a out-of-band: BMC where it was, settings kept" \
    "$(peer_settings 1)" "$(cat "$top/bmc1/settings-before")"

  # What the refusal prevents: stated (wrongly) that the image keeps the LAN
  # settings, /a flashes, the BMC moves away and is lost to the admin host.
  run_playbook all_lost --limit bmc1 -e pelkin_option=/a \
    -e pelkin_image_keeps_lan=true -e pelkin_bmc_timeout=1 -e pelkin_bmc_retries=1
  expect_eq "/a with the statement: host failed" "$play_status $(recap all_lost bmc1 failed)" "2 1"
  expect_eq "/a with the statement: flashed" "$(flashes_of 1)" 1
  expect_eq "/a with the statement: lost after the flash" \
    "$(key_of bmc1 option) $(key_of bmc1 exit) $(key_of bmc1 flash) $(key_of bmc1 pending)" "/a 1 done yes"
  old_port=${port[1]}
  port[1]=$moved_port
  expect_eq "/a with the statement: the BMC answers elsewhere" \
    "$(peer_raw 1 0x06 0x01 > /dev/null && echo answers)" answers
  port[1]=$old_port
fi

# ---- In-band: the playbook that runs everything on the server ----

if [[ $part == inband ]]; then

  # The test machine stands in for a server. The bridge set up in-band talks
  # to the kernel's IPMI driver; on a machine without one, no request can
  # reach any BMC: the kit, pelkin and the bridge set up for the kernel
  # driver land in the work directory, pelkin finds no BMC, the host fails
  # and its results come back. A machine with a BMC of its own is no place
  # for that part: it is left out there, and says so.
  inband_device=
  for device in /dev/ipmi0 /dev/ipmi/0 /dev/ipmidev/0; do
    [[ -e $device ]] && inband_device=$device
  done
  if [[ -n $inband_device ]]; then
    echo "in-band part left out: this machine has a BMC of its own ($inband_device)"
  else
    inband_started=$SECONDS
    {
      echo "servers:"
      echo "  hosts:"
      echo "    server1:"
      echo "      ansible_connection: local"
      echo "      ansible_become: false"
      echo "      pelkin_bin: $pelkin"
      echo "      pelkin_bridge_bin: $bridge"
      echo "      pelkin_image: $top/rom.ima"
      echo "      pelkin_kit_dir: $top/kit"
      echo "      pelkin_work_root: $top/inband"
      echo "      pelkin_results_dir: $top/results"
      echo "      pelkin_poll_interval: 1"
      echo "      pelkin_command_prefix: [$speedup]"
    } > "$top/inband.yml"
    inband_status=0
    (cd "$top" &&
      ANSIBLE_CONFIG=$top/ansible.cfg ANSIBLE_LOCAL_TEMP=$top/ansible-tmp \
        ANSIBLE_ASYNC_DIR=$top/ansible-async ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$top/inband.yml" "$inband_playbook" \
        > "$top/inband.out" 2>&1) ||
      inband_status=$?
    echo "in-band playbook: exit $inband_status after $((SECONDS - inband_started)) s"
    expect_eq "in-band: host failed" "$inband_status $(recap inband server1 failed)" "2 1"
    expect_eq "in-band: bridge for the kernel driver" \
      "$(grep '^interface=' "$top/inband/server1/ipmitool.conf")" "interface=open"
    expect_eq "in-band: programs in the work directory" \
      "$(cd "$top/inband/server1" && ls pelkin pelkin-bridge ipmitool rom.ima \
        socflash.exe read.exe FRUBAT.EXE | squash)" \
      "FRUBAT.EXE ipmitool pelkin pelkin-bridge read.exe rom.ima socflash.exe"
    expect_eq "in-band: result" "$(key_of server1 option) $(key_of server1 exit) $(key_of server1 flash)" \
      "/u 1 not-run"
    expect_eq "in-band: run log" "$(grep -c 'BMC is not ready' "$top/results/server1/update.log")" 1
  fi
fi

if ((failed)); then
  echo "fleet test: FAILED" >&2
  exit 1
fi
echo "fleet test: passed"
