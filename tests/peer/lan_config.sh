#!/bin/sh
# The peer BMC's network interface. ipmi_sim runs this as its
# lan_config_program:
#   lan_config.sh FILE get NAME...          prints NAME:VALUE lines
#   lan_config.sh FILE set NAME VALUE...    stores the values
#   lan_config.sh FILE check NAME VALUE...  exit 0 when they are acceptable
# FILE holds the values as NAME=VALUE lines (ip_addr_src, ip_addr,
# subnet_mask, default_gw_ip_addr, mac_addr), where the tests and the flash
# stand-in read and change them. A fault: the names listed in FILE.forget
# (one a line) are accepted by "set" but not stored, as by an interface that
# drops the write.
file=$1
op=$2
shift 2

value_of() {
  sed -n "s/^$1=//p" "$file" | head -n 1
}

case $op in
  get)
    for name in "$@"; do
      value=$(value_of "$name")
      if [ -z "$value" ]; then
        case $name in
          *mac_addr) value=00:00:00:00:00:00 ;;
          ip_addr_src) value=static ;;
          *) value=0.0.0.0 ;;
        esac
      fi
      printf '%s:%s\n' "$name" "$value"
    done
    ;;
  set)
    while [ $# -ge 2 ]; do
      if [ -f "$file.forget" ] && grep -qx "$1" "$file.forget"; then
        shift 2
        continue
      fi
      grep -v "^$1=" "$file" > "$file.new" || true
      printf '%s=%s\n' "$1" "$2" >> "$file.new"
      mv "$file.new" "$file"
      shift 2
    done
    ;;
  check)
    while [ $# -ge 2 ]; do
      if [ "$1" = ip_addr_src ]; then
        case $2 in static | dhcp) ;; *) exit 1 ;; esac
      fi
      shift 2
    done
    ;;
  *)
    exit 1
    ;;
esac
