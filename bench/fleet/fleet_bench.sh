#!/usr/bin/env bash
# Fleet benchmark: the Ansible role (deploy/ansible/update.yml) updates N
# OpenIPMI ipmi_sim BMCs in one play, one batch of N (pelkin_serial=N), at
# real speed (pelkin's pauses of 30 s and 60 s included), each BMC with its
# own LAN settings, MAC address and FRU. Not a test: it prints figures.
#
#   bench/fleet/fleet_bench.sh BUILD_DIR N...     (as root)
#
# BUILD_DIR holds pelkin, pelkin-bridge, pelkin-bridge-front and
# pelkin_lan_config (each ipmi_sim's LAN interface, a compiled program).
# Per N it prints one line of key=value figures and, at the end, a table:
#
#   wall_s          the play, start to end; ratio: against the first N given
#   finished        hosts whose result says exit 0, flashed, every setting
#                   verified, and whose every setting the system ipmitool
#                   reads back as it was before
#   cpu_PART        CPU seconds per BMC of each component on the admin host:
#                   ansible (ansible-playbook, its workers, modules and
#                   async wrappers), role (files/update_on_admin_host.sh and
#                   its helpers), pelkin, kit (the stand-ins of read.exe,
#                   FRUBAT.EXE and socflash.exe), front (the working
#                   directory's ipmitool), bridge (pelkin-bridge: setup, and
#                   a request with no keeper), keeper; and the peers
#                   (ipmi_sim and its LAN helper, not on a real admin host)
#   starts_PART     process starts per BMC, the same way
#   mem_admin_mb    the admin host's memory per BMC at its peak (Pss of the
#                   components but the peers, sampled every 2 s)
#   sessions_max    sessions the bridge opened on one BMC, at most (and
#                   sessions_mean), from ipmi_sim's log
#
# Everything of the fleet runs as the user pelkinbench (made when missing),
# so that the figures count its processes and nothing else of a machine
# that others use meanwhile. Every process that ends is recorded with the
# kernel's task statistics (exits.py): its CPU time, which the kernel
# samples at each timer tick (summed over the hundreds of processes per
# BMC, what the CPU ran them for), and its command name. The load average
# is printed before and after each play.
#
# Environment: FORKS (Ansible's forks, its default 5 unless set), POLL (the
# role's pelkin_poll_interval, 30), RERUN=1 (run the same play a second
# time and print its recap: every host "ok", none "changed"),
# REFERENCE_WALL (the wall time of one BMC, from an earlier run, to compare
# with), KEEP=1 (keep the files).
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
shift
(($# > 0)) || { echo "usage: fleet_bench.sh BUILD_DIR N..." >&2; exit 2; }
((EUID == 0)) || { echo "fleet_bench.sh runs as root" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
peers=$source_dir/tests/peer
# shellcheck source=tests/peer/peer_lib.sh
source "$peers/peer_lib.sh"
for program in pelkin pelkin-bridge pelkin-bridge-front pelkin_lan_config; do
  [[ -x $build/$program ]] || { echo "no $build/$program (build it)" >&2; exit 1; }
done
for program in ipmi_sim ansible-playbook python3 setpriv "$system_ipmitool"; do
  command -v "$program" > /dev/null || { echo "needs $program" >&2; exit 1; }
done
readonly user=pelkinbench forks=${FORKS:-} poll=${POLL:-30}
id -u "$user" > /dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$user"
uid=$(id -u "$user")
readonly uid

top=$(mktemp -d /tmp/pelkin-fleet-bench.XXXXXX)
chmod 755 "$top"
declare -a port sim_pid
listener= sampler=

stop_peers() {
  local n
  for n in "${!sim_pid[@]}"; do
    # ipmi_sim itself too: its time limit does not always pass the signal on.
    # shellcheck disable=SC2046 # one process id a word
    kill $(pgrep -P "${sim_pid[n]}") "${sim_pid[n]}" 2> /dev/null || true
  done
  for n in "${!sim_pid[@]}"; do
    wait "${sim_pid[n]}" 2> /dev/null || true
  done
  sim_pid=()
}

cleanup() {
  stop_peers
  [[ -n $listener ]] && kill "$listener" 2> /dev/null
  [[ -n $sampler ]] && kill "$sampler" 2> /dev/null
  [[ -n $listener ]] && wait "$listener" 2> /dev/null
  [[ -n $sampler ]] && wait "$sampler" 2> /dev/null
  if [[ ${KEEP:-} == 1 ]]; then
    echo "files kept in $top" >&2
  else
    rm -rf "$top"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs the command as the bench user in this process's place (no parent
# left between: its process id is the command's).
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env HOME="$top/home" "$@"
}

# The system ipmitool, straight to BMC N: the data bytes on one line.
peer_raw() {  # n bytes...
  bmc_raw "${port[$1]}" "$fleet/bmc$1/password" 2 "${@:2}"
}

# BMC N's settings: source, IP, mask, gateway, MAC, then the whole FRU.
peer_settings() {  # n
  bmc_settings "${port[$1]}" "$fleet/bmc$1/password" 2
}

# Reads every BMC's settings into bmcN/settings-NAME, 16 at a time.
settings_of_all() {  # name count
  local n pids=()
  for ((n = 1; n <= $2; ++n)); do
    peer_settings "$n" > "$fleet/bmc$n/settings-$1" &
    pids+=($!)
    if ((n % 16 == 0 || n == $2)); then
      # By process id: the ipmi_sim processes are children of this shell.
      for pid in "${pids[@]}"; do wait "$pid"; done
      pids=()
    fi
  done
}

# BMC N: settings of its own, its password, the compiled LAN helper.
make_peer() {
  local n=$1 dir=$fleet/bmc$n
  mkdir -p "$dir/state"
  write_lan_values "$dir/lan-values" static "198.51.$((n / 250)).$((n % 250 + 1))" \
    "255.255.$((128 + n % 64)).0" "198.51.$((n / 250)).254" \
    "$(printf '02:00:5e:b0:%02x:%02x' $((n / 256)) $((n % 256)))"
  write_lan_values "$dir/lan-defaults" dhcp 0.0.0.0 0.0.0.0 0.0.0.0 \
    "$(printf '02:00:5e:b0:%02x:%02x' $((n / 256)) $((n % 256)))"
  write_fru_pattern "$dir/fru.bin" $((n * 29))
  head -c 256 /dev/zero | tr '\0' '\377' > "$dir/fru-defaults"
  od -An -tx1 -N8 /dev/urandom | tr -d ' \n' > "$dir/password"
  echo >> "$dir/password"
  install -m 755 "$build/pelkin_lan_config" "$dir/lan_config"
  cat > "$dir/peer.emu" << EMU
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_add_fru_data 0x20 0 256 file 0 "$dir/fru.bin"
mc_enable 0x20
EMU
  chown -R "$user:" "$dir"
  chmod 600 "$dir/password"
}

start_peer() {
  local n=$1 dir=$fleet/bmc$n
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
    guid a123456789abcdefa123456789a$(printf '%05x' "$n")
    lan_config_program "$dir/lan_config $dir/lan-values"
  endlan
  user 2 true "$peer_user" "$(cat "$dir/password")" admin 10 none md2 md5 straight
CONF
    chown "$user:" "$dir/lan.conf"
    [[ -p $dir/console ]] || { mkfifo "$dir/console"; chown "$user:" "$dir/console"; }
    # With -d ipmi_sim notes every session it opens on its console, whose
    # input is a FIFO held open here.
    exec {console_fd}<> "$dir/console"
    as_user timeout 7200 ipmi_sim -d -c "$dir/lan.conf" -f "$dir/peer.emu" \
      -s "$dir/state" < "$dir/console" > "$dir/ipmi_sim.out" 2>&1 &
    sim_pid[n]=$!
    local tries=0
    until [[ -n $(ss -Hlun "sport = :${port[n]}") ]] || ((tries++ > 100)); do
      sleep 0.1
    done
    if peer_raw_check "$n"; then
      return 0
    fi
    kill "${sim_pid[n]}" 2> /dev/null || true
    wait "${sim_pid[n]}" 2> /dev/null || true
    unset "sim_pid[n]"
  done
  echo "ipmi_sim of bmc$n did not come up" >&2
  exit 1
}

peer_raw_check() {
  "$system_ipmitool" -I lanplus -H 127.0.0.1 -p "${port[$1]}" -U "$peer_user" \
    -f "$fleet/bmc$1/password" -C 3 -N 1 -R 5 raw 0x06 0x01 > /dev/null 2>&1
}

make_kit() {
  mkdir -p "$top/kit"
  install -m 755 "$peers/standin_read.sh" "$top/kit/read.exe"
  install -m 755 "$peers/standin_frubat.sh" "$top/kit/FRUBAT.EXE"
  # The flash resets the BMC's LAN values and FRU to the image's.
  cat > "$top/kit/socflash.exe" << 'KIT'
#!/bin/sh
printf '[%s]' "$@" >> "$PEER_DIR/socflash.args"
echo >> "$PEER_DIR/socflash.args"
cp "$PEER_DIR/lan-defaults" "$PEER_DIR/lan-values" &&
  cp "$PEER_DIR/fru-defaults" "$PEER_DIR/fru.bin"
KIT
  chmod 755 "$top/kit/socflash.exe"
  head -c $((3 * 0x10000)) /dev/zero > "$top/rom.ima"
  # shellcheck disable=SC2016 # the signature, not an expansion
  printf '%s' '$MODULE$' | dd of="$top/rom.ima" bs=1 seek=$((0x20000)) conv=notrunc status=none
  printf '\xaa\x55' | dd of="$top/rom.ima" bs=1 seek=$((0x2003e)) conv=notrunc status=none
  chown -R "$user:" "$top/kit" "$top/rom.ima"
}

make_inventory() {  # count
  local n
  {
    echo "bmcs:"
    echo "  vars:"
    echo "    pelkin_bin: $build/pelkin"
    echo "    pelkin_bridge_bin: $build/pelkin-bridge"
    echo "    pelkin_image: $top/rom.ima"
    echo "    pelkin_image_version: \"9.08\""
    echo "    pelkin_kit_dir: $top/kit"
    echo "    pelkin_bmc_user: $peer_user"
    echo "    pelkin_bmc_cipher: 3"
    echo "    pelkin_work_root: $fleet/work"
    echo "    pelkin_results_dir: $fleet/results"
    echo "    pelkin_poll_interval: $poll"
    echo "  hosts:"
    for ((n = 1; n <= $1; ++n)); do
      echo "    bmc$n:"
      echo "      ansible_host: 127.0.0.1"
      echo "      pelkin_bmc_port: ${port[n]}"
      echo "      pelkin_bmc_password_file: $fleet/bmc$n/password"
      echo "      pelkin_command_prefix: [env, \"PEER_DIR=$fleet/bmc$n\"]"
    done
  } > "$fleet/inventory.yml"
  {
    echo "[defaults]"
    [[ -n $forks ]] && echo "forks = $forks"
    echo "[connection]"
    echo "pipelining = True"
  } > "$fleet/ansible.cfg"
  chown "$user:" "$fleet/inventory.yml" "$fleet/ansible.cfg"
}

run_play() {  # name count
  (cd "$fleet" &&
    as_user ANSIBLE_CONFIG="$fleet/ansible.cfg" ANSIBLE_LOCAL_TEMP="$fleet/ansible-tmp" \
      ANSIBLE_ASYNC_DIR="$fleet/ansible-async" ANSIBLE_REMOTE_TMP="$fleet/ansible-remote" \
      ANSIBLE_NOCOLOR=1 \
      ANSIBLE_RETRY_FILES_ENABLED=0 \
      ansible-playbook -i "$fleet/inventory.yml" "$source_dir/deploy/ansible/update.yml" \
      -e "pelkin_serial=$2" > "$fleet/$1.out" 2>&1) || true
}

# Waits until no keeper of the bench user is left (they end 10 s after
# their run).
await_keepers() {
  local tries=0
  while pgrep -u "$uid" -x pelkin-keeper > /dev/null && ((tries++ < 600)); do
    sleep 0.5
  done
}

make_kit
mkdir -p "$top/home"
chown "$user:" "$top/home"
echo "machine: $(nproc) cores; fleet sizes: $*"
# The wall time the others are compared with: the first size's, unless
# REFERENCE_WALL gives one (of an earlier run of one BMC).
reference_wall=${REFERENCE_WALL:-}
for count in "$@"; do
  fleet=$top/fleet$count
  mkdir -p "$fleet"
  chown "$user:" "$fleet"
  port=()
  for ((n = 1; n <= count; ++n)); do
    make_peer "$n"
    start_peer "$n"
  done
  settings_of_all before "$count"
  make_inventory "$count"
  await_keepers
  python3 "$here/exits.py" "$fleet/exits.txt" > "$fleet/listener.out" &
  listener=$!
  until [[ -s $fleet/listener.out ]]; do sleep 0.1; done
  python3 "$here/memory.py" "$uid" 2 "$fleet/memory.txt" &
  sampler=$!
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  started=$EPOCHREALTIME
  run_play update "$count"
  ended=$EPOCHREALTIME
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.0f", b - a }')
  await_keepers
  kill "$sampler"
  wait "$sampler" || true
  sampler=
  settings_of_all after "$count"
  # The sessions the bridge opened (it asks for the administrator level by
  # name: max priv 4; the system ipmitool's reads ask for max priv 0).
  for ((n = 1; n <= count; ++n)); do
    grep -c 'Activate session: Session started, max priv 4' \
      "$fleet/bmc$n/ipmi_sim.out" || true
  done > "$fleet/sessions.txt"
  finished=0
  for ((n = 1; n <= count; ++n)); do
    result=$fleet/results/bmc$n/result.txt
    [[ -f $result ]] || continue
    if grep -qx 'exit=0' "$result" && grep -qx 'flash=done' "$result" &&
      ! grep -E '^(lan[0-9]+|mac|fru)=' "$result" | grep -vqE '=(verified|not-carried)$' &&
      cmp -s "$fleet/bmc$n/settings-before" "$fleet/bmc$n/settings-after"; then
      finished=$((finished + 1))
    fi
  done
  echo "$finished" > "$fleet/finished.txt"
  stop_peers
  kill "$listener"
  wait "$listener" || true
  listener=
  line=$(python3 "$here/fleet_report.py" "$uid" "$count" "$fleet/exits.txt" \
    "$fleet/memory.txt" "$fleet/sessions.txt" "$fleet/finished.txt" "$wall")
  reference_wall=${reference_wall:-$wall}
  line+=" ratio=$(awk -v a="$wall" -v b="$reference_wall" 'BEGIN { printf "%.2f", a / b }')"
  line+=" load_before=${load_before// /,} load_after=${load_after// /,}"
  echo "$line" | tee -a "$top/figures.txt"
  echo "hosts failed in the recap: $(sed -n '/^PLAY RECAP/,$p' "$fleet/update.out" |
    grep -cE ' failed=[1-9]| unreachable=[1-9]' || true)"
  if [[ ${RERUN:-} == 1 ]]; then
    for ((n = 1; n <= count; ++n)); do start_peer "$n"; done
    make_inventory "$count"
    run_play rerun "$count"
    echo "rerun of $count: $(sed -n '/^PLAY RECAP/,$p' "$fleet/rerun.out" |
      awk '/ ok=/ { hosts++; if ($0 ~ / changed=0 / && $0 ~ / failed=0 /) ok++ }
           END { printf "%d hosts, %d ok and unchanged", hosts, ok }')"
    echo "summary lines \"finished\": $(grep -c '"bmc[0-9]*: finished' "$fleet/rerun.out" || true)"
    stop_peers
  fi
done

echo
echo "per BMC; wall against the first size"
awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
       printf "N=%s wall=%ss (x%s) finished=%s/%s cpu: ansible=%s role=%s pelkin=%s kit=%s front=%s bridge=%s keeper=%s admin=%s peers=%s starts=%s mem=%sMB sessions<=%s load %s..%s\n",
         v["n"], v["wall_s"], v["ratio"], v["finished"], v["n"], v["cpu_ansible"],
         v["cpu_role"], v["cpu_pelkin"], v["cpu_kit"], v["cpu_front"], v["cpu_bridge"],
         v["cpu_keeper"], v["cpu_admin"], v["cpu_peers"], v["starts_admin"],
         v["mem_admin_mb"], v["sessions_max"], v["load_before"], v["load_after"] }' \
  "$top/figures.txt"
