#!/bin/sh
# Stands in for socflash.exe in the oracle test. A flash resets everything
# the BMC holds to the image's defaults: this does what the peer tests'
# stand-in does (the LAN values and the FRU of the peer's files), then
# commits the image's defaults of the BMC's own configuration (VLAN, channel
# access, cipher suite privileges, the users the test gave the BMC, the
# sensors' thresholds and hysteresis) with FreeIPMI's ipmi-config, clears
# the whole PEF configuration with the raw requests the test wrote, and
# checks the configuration out for the test to look at.
"$PEER_FLASH_STANDIN" "$@" || exit 1
# ipmi-config's and ipmitool's session timers run in real time.
oracle() {
  env -u LD_PRELOAD -u FAKETIME ipmi-config \
    --config-file="$PEER_DIR/freeipmi.conf" -h "127.0.0.1:$PEER_PORT" \
    --sdr-cache-directory="$PEER_DIR/sdr-cache" --quiet-cache "$@"
}
oracle --commit --filename="$PEER_DIR/factory.conf" \
  >> "$PEER_DIR/factory-commit.log" 2>&1 || exit 1
oracle --category=sensors --commit --filename="$PEER_DIR/factory-sensors.conf" \
  >> "$PEER_DIR/factory-commit.log" 2>&1 || exit 1
env -u LD_PRELOAD -u FAKETIME /usr/bin/ipmitool -I lanplus -H 127.0.0.1 \
  -p "$PEER_PORT" -U "$PEER_USER" -f "$PEER_PASSWORD_FILE" -L ADMINISTRATOR \
  -C 3 exec "$PEER_DIR/factory-pef.raw" >> "$PEER_DIR/factory-commit.log" 2>&1 ||
  exit 1
oracle --category=core,pef,chassis,sensors --checkout --verbose \
  > "$PEER_DIR/after-flash.conf" 2> /dev/null
exit 0
