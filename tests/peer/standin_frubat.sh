#!/bin/bash
# Stands in for FRUBAT.EXE: reads the peer's FRU through the ipmitool of
# its directory, the bridge, as FRUBAT.EXE does with the DOS ipmitool (Get
# FRU Inventory Area Info, Read FRU Data), and writes FRU.bat, a batch file
# whose lines write it back, 16 bytes a line:
#   ipmitool 20 28 12 00 LL MM b1 b2 ...
set -euo pipefail

# Storage (28) COMMAND DATA...: the answer's data bytes, lower case; fails
# unless the BMC answered with completion code 00.
raw() {
  local words
  read -r -a words <<< "$(./ipmitool 20 28 "$@")"
  [[ ${words[0]:-} == 20 && ${words[3]:-} == 00 ]] || return 1
  echo "${words[*]:4}" | tr 'A-F' 'a-f'
}

read -r -a info <<< "$(raw 10 00)"
size=$((16#${info[1]} * 256 + 16#${info[0]}))
{
  printf '@ECHO OFF\r\n'
  printf 'REM FRU of the BMC, %d bytes\r\n' "$size"
  for ((offset = 0; offset < size; offset += 16)); do
    count=$((size - offset < 16 ? size - offset : 16))
    read -r -a bytes <<< "$(raw 11 00 "$(printf '%02X %02X %02X' \
      $((offset & 255)) $((offset >> 8)) "$count")")"
    line=$(printf 'ipmitool 20 28 12 00 %02X %02X' $((offset & 255)) $((offset >> 8)))
    for byte in "${bytes[@]:1}"; do line+=" $byte"; done
    printf '%s\r\n' "$line"
  done
} > FRU.bat
