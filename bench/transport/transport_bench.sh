#!/usr/bin/env bash
# Transport benchmark: what one IPMI request costs pelkin through the
# bridge, against OpenIPMI's ipmi_sim on the loopback address. Not a test:
# it prints figures and the ratios the bridge is held to.
#
#   bench/transport/transport_bench.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR holds pelkin, pelkin-bridge, pelkin-bridge-front and
# pelkin_lan_config. Four ways of sending Get Device ID are timed per
# request, interleaved round by round so that they share the machine's
# load alike, each as pelkin starts it (DIR/ipmitool, the front program):
#   kept      the front, answered through the run's session that the
#             keeper holds
#   kept-full the full bridge started itself (DIR/pelkin-bridge), answered
#             through the same keeper: what the front program spares
#   one-shot  the front running the bridge for a session of its own per
#             process (the keeper's lock is held here, so no keeper can
#             take over)
#   ipmitool  the system ipmitool, one session per process
#   true      starting a trivial program: the floor of any request form
#             that starts a process
# Then one "/a" runs through the bridge, every request pelkin and the
# FRUBAT.EXE stand-in send timed by a wrapper in place of "ipmitool"; the
# sum is the IPMI traffic of one "/a".
#
# ipmi_sim runs its lan_config_program for every LAN read or write; a
# script there costs tens of milliseconds a call and would be what is
# measured. Here it is pelkin_lan_config, a compiled program: the script
# checks that ipmi_sim's configuration names that very program, that it is
# an ELF file, times it alone, and times a LAN parameter read against Get
# Device ID, which calls no helper.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
rounds=${2:-100}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/peer/ipmi_sim_sensors.sh
source "$here/../../tests/peer/ipmi_sim_sensors.sh"
peers=$here/../../tests/peer
readonly faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
for program in pelkin pelkin-bridge pelkin-bridge-front pelkin_lan_config; do
  [[ -x $build/$program ]] || { echo "no $build/$program (build it)" >&2; exit 1; }
done
for program in ipmi_sim /usr/bin/ipmitool /usr/bin/python3; do
  command -v "$program" > /dev/null || { echo "needs $program" >&2; exit 1; }
done

top=$(mktemp -d /tmp/pelkin-transport.XXXXXX)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2> /dev/null
  wait 2> /dev/null || true
  rm -rf "$top"
}
trap cleanup EXIT

# ---- The peer, with the compiled LAN interface ----

peer=$top/peer
mkdir -p "$peer/state" "$top/work"
printf 'ip_addr_src=static\nip_addr=192.0.2.45\nsubnet_mask=255.255.255.0\ndefault_gw_ip_addr=192.0.2.1\nmac_addr=02:00:5e:10:20:30\n' \
  > "$peer/lan-values"
sed 's/^ip_addr_src=.*/ip_addr_src=dhcp/' "$peer/lan-values" > "$peer/lan-defaults"
{
  printf '\x01\x00\x00\x01\x00\x00\x00\xfe'
  head -c 248 /dev/urandom
} > "$peer/fru.bin"
head -c 256 /dev/zero | tr '\0' '\377' > "$peer/fru-defaults"
password=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s\n' "$password" > "$peer/password")
install -m 755 "$build/pelkin_lan_config" "$peer/lan_config"
port=$((20000 + RANDOM % 30000))
cat > "$peer/peer.emu" << EOF_EMU
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_add_fru_data 0x20 0 256 file 0 "$peer/fru.bin"
$(sensor_records)
mc_enable 0x20
EOF_EMU
cat > "$peer/lan.conf" << EOF_LAN
name "bench"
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
  user 2 true "pelkin" "$password" admin 10 none md2 md5 straight
EOF_LAN
timeout 3600 ipmi_sim -c "$peer/lan.conf" -f "$peer/peer.emu" -s "$peer/state" \
  -n < /dev/null > "$peer/ipmi_sim.out" 2>&1 &
sim_pid=$!
system_ipmitool=(/usr/bin/ipmitool -I lanplus -H 127.0.0.1 -p "$port" -U pelkin
  -f "$peer/password" -C 3)
for ((i = 0; i < 50; ++i)); do
  "${system_ipmitool[@]}" raw 0x06 0x01 > /dev/null 2>&1 && break
  sleep 0.1
done

# The LAN helper: named in ipmi_sim's configuration, an ELF program.
grep -qF "lan_config_program \"$peer/lan_config " "$peer/lan.conf" ||
  { echo "ipmi_sim's configuration names another LAN helper" >&2; exit 1; }
[[ $(head -c 4 "$peer/lan_config" | od -An -c | tr -d ' ') == '177ELF' ]] ||
  { echo "the LAN helper is no compiled program" >&2; exit 1; }

# ---- Timing ----

declare -A samples
# Runs the command and adds its wall time in microseconds to samples[WAY].
timed() {
  local way=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || true
  end=$EPOCHREALTIME
  samples[$way]+=" $(((${end/./} - ${start/./})))"
}

# "WAY median p90" in milliseconds, from samples[WAY].
summary() {
  tr ' ' '\n' <<< "${samples[$1]}" | grep . | sort -n | awk -v way="$1" '
    { v[NR] = $1 }
    END { printf "%s %.2f %.2f\n", way, v[int((NR + 1) / 2)] / 1000,
                                         v[int(NR * 0.9 + 0.5)] / 1000 }'
}

"$build/pelkin-bridge" setup "$top/work" --lanplus 127.0.0.1 --port "$port" \
  --user pelkin --password-file "$peer/password" --cipher 3 > /dev/null
mkdir "$top/oneshot"
cp "$top/work/ipmitool" "$top/work/ipmitool.conf" "$top/oneshot/"
# Held while the requests are timed: the keeper's lock of the one-shot
# directory, so that no keeper takes over there, and pelkin's lock of the
# kept directory, as during a run.
coproc locks {
  exec /usr/bin/python3 -c '
import fcntl, sys
keeper = open(sys.argv[1] + "/.pelkin-bridge.lock", "a")
fcntl.flock(keeper, fcntl.LOCK_EX)
run = open(sys.argv[2] + "/.pelkin.lock", "a")
fcntl.lockf(run, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()' "$top/oneshot" "$top/work"
}
read -r _ <&"${locks[0]}"
(cd "$top/work" && ./ipmitool 20 18 01 > /dev/null)  # the keeper starts

for ((round = 0; round < rounds; ++round)); do
  timed kept "$top/work/ipmitool" 20 18 01
  timed kept-full "$top/work/pelkin-bridge" 20 18 01
  timed one-shot "$top/oneshot/ipmitool" 20 18 01
  timed ipmitool "${system_ipmitool[@]}" raw 0x06 0x01
  timed true /bin/true
  timed lan-read "$top/work/ipmitool" 20 30 02 01 03 00 00
  ((round % 10 == 0)) && timed lan-helper "$peer/lan_config" "$peer/lan-values" get ip_addr
done
[[ $(cd "$top/work" && ./ipmitool 20 18 01) == "20 1C 01 00 "* ]] ||
  { echo "the kept session gives no answer" >&2; exit 1; }
[[ $("$top/work/pelkin-bridge" 20 18 01) == "20 1C 01 00 "* ]] ||
  { echo "the full bridge gives no answer" >&2; exit 1; }
[[ $(cd "$top/oneshot" && ./ipmitool 20 18 01) == "20 1C 01 00 "* ]] ||
  { echo "the one-shot bridge gives no answer" >&2; exit 1; }
[[ ! -e $top/oneshot/.pelkin-bridge.sock ]] ||
  { echo "a keeper took over the one-shot directory" >&2; exit 1; }
exec {locks[1]}>&-
wait "$locks_PID" 2> /dev/null || true

echo "per request, $rounds rounds interleaved (ms): way median p90"
for way in kept kept-full one-shot ipmitool true lan-read lan-helper; do
  summary "$way"
done | tee "$top/summary" | column -t
median() { awk -v way="$1" '$1 == way { print $2 }' "$top/summary"; }
awk -v kept="$(median kept)" -v shot="$(median one-shot)" \
  -v tool="$(median ipmitool)" -v floor="$(median true)" \
  -v full="$(median kept-full)" 'BEGIN {
  printf "kept / ipmitool = %.3f (at most 0.1)\n", kept / tool
  printf "kept / true = %.2f (at most 2)\n", kept / floor
  printf "kept / kept-full = %.2f\n", kept / full
  printf "one-shot / ipmitool = %.2f\n", shot / tool }'

# ---- One "/a" ----

work=$top/work
mv "$work/ipmitool" "$work/ipmitool.bridge"
cat > "$work/ipmitool" << EOF_WRAP
#!/bin/bash
# Times the bridge for each request on the real clock; the time goes to
# requests.times.
[[ -n \${LD_PRELOAD:-} ]] && exec env -u LD_PRELOAD -u FAKETIME "\$0" "\$@"
start=\$EPOCHREALTIME
"$work/ipmitool.bridge" "\$@"
status=\$?
end=\$EPOCHREALTIME
echo "\$((\${end/./} - \${start/./})) \$*" >> "$work/requests.times"
exit \$status
EOF_WRAP
chmod 755 "$work/ipmitool"
install -m 755 "$peers/standin_read.sh" "$work/read.exe"
install -m 755 "$peers/standin_socflash.sh" "$work/socflash.exe"
install -m 755 "$peers/standin_frubat.sh" "$work/FRUBAT.EXE"
head -c $((3 * 0x10000)) /dev/zero > "$work/rom.ima"
printf '%s' '$MODULE$' | dd of="$work/rom.ima" bs=1 seek=$((0x20000)) conv=notrunc status=none
printf '\xaa\x55' | dd of="$work/rom.ima" bs=1 seek=$((0x2003e)) conv=notrunc status=none
status=0
(cd "$work" && PEER_DIR=$peer PEER_PORT=$port PEER_USER=pelkin \
  PEER_PASSWORD_FILE=$peer/password /usr/bin/time -f %e -o "$top/a.seconds" \
  env LD_PRELOAD="$faketime_lib" FAKETIME="+0 x20" \
  "$build/pelkin" /a > "$top/a.screen" 2>&1) || status=$?
grep -q 'Update firmware completion!!' "$top/a.screen" ||
  { cat "$top/a.screen" >&2; echo "/a did not complete (exit $status)" >&2; exit 1; }
# Where the time goes: the LAN configuration requests (Transport 30, Set
# and Get LAN Configuration Parameters) are those for which ipmi_sim may
# run its LAN helper; the floor is the requests' count times starting
# /bin/true, what any request form that starts a process pays.
awk -v floor="$(median true)" '
  { sum += $1; n += 1
    if ($2 == "20" && $3 == "28" && $4 ~ /^1[01]$/) fru += 1
    if ($2 == "20" && $3 == "30" && $4 ~ /^0[12]$/) { lan += 1; lan_sum += $1 } }
  END { printf "one /a: %d requests (%d of FRUBAT.EXE), %.3f s in IPMI requests, %.2f times the floor (at most 1.5 on an idle machine)\n",
               n, fru, sum / 1e6, sum / (n * floor * 1e3)
        printf "one /a: %d LAN configuration requests took %.3f s of it; %d starts of /bin/true take %.3f s\n",
               lan, lan_sum / 1e6, n, n * floor / 1e3 }' "$work/requests.times"
echo "one /a: $(cat "$top/a.seconds") s in all (pelkin's waits sped up twenty times)"
echo "one /a: requests and their seconds by carried group:"
awk -f "$here/groups.awk" -v from=2 -v times=1 "$work/requests.times" | sort
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
