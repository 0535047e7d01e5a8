#!/bin/sh
# Stands in for socflash.exe. A flash resets the BMC's settings to the
# image's defaults: this records the command, resets the peer's LAN values
# and FRU to theirs, and notes the IP address source and the MAC address
# the peer then reports.
# A flash of the whole image (no skip=) also replaces the MAC address with
# the image's.
printf '%s\n' "$*" >> "$PEER_DIR/socflash.args"
case " $* " in
  *" skip="*) cp "$PEER_DIR/lan-defaults" "$PEER_DIR/lan-values" || exit 1 ;;
  *)
    sed 's/^mac_addr=.*/mac_addr=02:00:5e:00:00:01/' "$PEER_DIR/lan-defaults" \
      > "$PEER_DIR/lan-values" || exit 1
    ;;
esac
cp "$PEER_DIR/fru-defaults" "$PEER_DIR/fru.bin" || exit 1
# The system ipmitool's session timers run in real time.
peer_get() {  # parameter file
  env -u LD_PRELOAD -u FAKETIME /usr/bin/ipmitool -I lanplus -H 127.0.0.1 \
    -p "$PEER_PORT" -U "$PEER_USER" -f "$PEER_PASSWORD_FILE" -C 3 \
    raw 0x0c 0x02 0x01 "$1" 0x00 0x00 > "$PEER_DIR/$2" 2>&1
}
peer_get 0x04 source-after-flash
peer_get 0x05 mac-after-flash
exit 0
