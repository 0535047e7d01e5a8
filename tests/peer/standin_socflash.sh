#!/bin/sh
# Stands in for socflash.exe. A flash resets the BMC's settings to the
# image's defaults: this records the command, resets the peer's LAN values
# and FRU to theirs, and notes the IP address source the peer then reports.
printf '[%s]' "$@" >> "$PEER_DIR/socflash.args"
echo >> "$PEER_DIR/socflash.args"
cp "$PEER_DIR/lan-defaults" "$PEER_DIR/lan-values" || exit 1
cp "$PEER_DIR/fru-defaults" "$PEER_DIR/fru.bin" || exit 1
# The system ipmitool's session timers run in real time.
env -u LD_PRELOAD -u FAKETIME /usr/bin/ipmitool -I lanplus -H 127.0.0.1 \
  -p "$PEER_PORT" -U "$PEER_USER" -f "$PEER_PASSWORD_FILE" -C 3 \
  raw 0x0c 0x02 0x01 0x04 0x00 0x00 > "$PEER_DIR/source-after-flash" 2>&1
exit 0
