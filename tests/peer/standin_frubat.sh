#!/bin/bash
# Stands in for FRUBAT.EXE: reads the peer's FRU through the ipmitool of
# its directory, the bridge, as FRUBAT.EXE does with the DOS ipmitool (Get
# FRU Inventory Area Info, Read FRU Data), and writes FRU.bat, a batch file
# whose lines write it back, 16 bytes a line:
#   ipmitool 20 28 12 00 LL MM b1 b2 ...
set -euo pipefail

# Storage (28) COMMAND DATA...: the answer's data bytes, lower case, in
# the array "data"; fails unless the BMC answered with completion code 00.
# No process but the bridge: on a busy machine every start counts against
# the time pelkin gives FRUBAT.EXE.
raw() {
  local words
  read -r -a words <<< "$(./ipmitool 20 28 "$@")"
  [[ ${words[0]:-} == 20 && ${words[3]:-} == 00 ]] || return 1
  words=("${words[@],,}")
  data=("${words[@]:4}")
}

raw 10 00
info=("${data[@]}")
size=$((16#${info[1]} * 256 + 16#${info[0]}))
{
  printf '@ECHO OFF\r\n'
  printf 'REM FRU of the BMC, %d bytes\r\n' "$size"
  for ((offset = 0; offset < size; offset += 16)); do
    count=$((size - offset < 16 ? size - offset : 16))
    printf -v where '%02X %02X' $((offset & 255)) $((offset >> 8))
    printf -v length '%02X' "$count"
    raw 11 00 "$where $length"
    bytes=("${data[@]}")
    line="ipmitool 20 28 12 00 $where"
    for byte in "${bytes[@]:1}"; do line+=" $byte"; done
    printf '%s\r\n' "$line"
  done
} > FRU.bat
