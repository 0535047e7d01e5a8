#!/bin/bash
# Stands in for FRUBAT.EXE: reads the peer's FRU through the system
# ipmitool (Get FRU Inventory Area Info, Read FRU Data) and writes FRU.bat,
# a batch file whose lines write it back, 16 bytes a line:
#   ipmitool 20 28 12 00 LL MM b1 b2 ...
set -euo pipefail
# The system ipmitool's session timers run in real time.
unset LD_PRELOAD FAKETIME

raw() {
  /usr/bin/ipmitool -I lanplus -H 127.0.0.1 -p "$PEER_PORT" -U "$PEER_USER" \
    -f "$PEER_PASSWORD_FILE" -C 3 raw "$@" 2>/dev/null
}

read -r -a info <<< "$(raw 0x0a 0x10 0x00)"
size=$((16#${info[1]} * 256 + 16#${info[0]}))
{
  printf '@ECHO OFF\r\n'
  printf 'REM FRU of the BMC, %d bytes\r\n' "$size"
  for ((offset = 0; offset < size; offset += 16)); do
    count=$((size - offset < 16 ? size - offset : 16))
    read -r -a bytes <<< "$(raw 0x0a 0x11 0x00 $((offset & 255)) $((offset >> 8)) "$count" | tr '\n' ' ')"
    line=$(printf 'ipmitool 20 28 12 00 %02X %02X' $((offset & 255)) $((offset >> 8)))
    for byte in "${bytes[@]:1}"; do line+=" $byte"; done
    printf '%s\r\n' "$line"
  done
} > FRU.bat
