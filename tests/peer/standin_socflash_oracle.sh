#!/bin/sh
# Stands in for socflash.exe in the oracle test. A flash resets everything
# the BMC holds to the image's defaults: this does what the peer tests'
# stand-in does (the LAN values and the FRU of the peer's files), then
# commits the image's defaults of the BMC's own configuration (VLAN, channel
# access, cipher suite privileges, the users the test gave the BMC) with
# FreeIPMI's ipmi-config, and checks them out for the test to look at.
"$PEER_FLASH_STANDIN" "$@" || exit 1
# ipmi-config's session timers run in real time.
oracle() {
  env -u LD_PRELOAD -u FAKETIME ipmi-config \
    --config-file="$PEER_DIR/freeipmi.conf" -h "127.0.0.1:$PEER_PORT" "$@"
}
oracle --commit --filename="$PEER_DIR/factory.conf" \
  >> "$PEER_DIR/factory-commit.log" 2>&1 || exit 1
oracle --checkout --verbose > "$PEER_DIR/after-flash.conf" 2> /dev/null
exit 0
