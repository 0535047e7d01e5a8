# Counts IPMI requests by the carried group they belong to. Input: lines
# whose fields from `from` on are a request as ipmitool gets it ("20 30 02
# 01 04 00 00": address, net function, command, data); with `times` set,
# field 1 is the request's time in microseconds. Prints one line per
# group: its name, its requests and, with times, their seconds.
#
#   awk -f groups.awk -v from=2 -v times=1 requests.times
#   awk -f groups.awk -v from=2 history.log      (lines "ipmitool 20 ...")
function group(nf, cmd, p) {
  if (nf == "18" && cmd == "01") return "device id (restart, version)"
  if (nf == "28" && (cmd == "11" || cmd == "12")) return "fru"
  if (nf == "30" && (cmd == "01" || cmd == "02")) {
    if (p ~ /^(00|03|04|05|06|0c|c2|C2|0C)$/) return "lan and mac"
    return "lan_parameters"
  }
  if (nf == "30" && (cmd == "21" || cmd == "22")) return "sol"
  if (nf == "18" && (cmd == "40" || cmd == "41" || cmd == "42"))
    return "channel_access"
  if (nf == "18" && cmd ~ /^4[3-7]$/) return "users"
  if (nf == "10" && cmd ~ /^1[0-3]$/) return "pef"
  if (nf == "00") return "chassis"
  if ((nf == "28" && cmd ~ /^2[0-3]$/) || (nf == "10" && cmd ~ /^2[4-7]$/))
    return "sensors"
  if ((nf == "18" && (cmd == "58" || cmd == "59")) || nf == "b0")
    return "system_names"
  if (nf == "18" && cmd == "56") return "kg"
  return "other"
}
$(from) == "20" {
  g = group($(from + 1), $(from + 2), $(from + 4))
  n[g] += 1
  if (times) s[g] += $1
  all += 1
}
END {
  for (g in n) {
    if (times) printf "%-30s %5d %8.3f\n", g, n[g], s[g] / 1e6
    else printf "%-30s %5d\n", g, n[g]
  }
  printf "%-30s %5d\n", "all", all
}
