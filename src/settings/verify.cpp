// The read-back of LAN settings, MAC addresses and FRU after a restore.
#include "settings/verify.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// One read-back request, its header already in the run log: `count` bytes
// of parameter data after the revision byte land in `now`, or the answer
// says why not.
template <std::size_t N>
bool read_back(Platform& sys, const std::string& request, BmcAnswer& answer,
               std::array<std::uint8_t, N>& now) {
  answer = bmc_request(sys, request.c_str());
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(N + 1, data)) return false;
  std::copy_n(data.begin() + 1, N, now.begin());
  return true;
}

// Compares one setting; `show` turns bytes into text. Returns 1 for a
// difference, else 0.
template <std::size_t N, typename Show>
int compare(Platform& sys, const std::string& name, const std::string& request,
            const std::array<std::uint8_t, N>& saved, Show show) {
  BmcAnswer answer;
  std::array<std::uint8_t, N> now{};
  if (!read_back(sys, request, answer, now)) {
    report_difference(sys, name, show(saved), unreadable(answer));
    return 1;
  }
  if (now == saved) return 0;
  report_difference(sys, name, show(saved), show(now));
  return 1;
}

std::string source_text(const std::array<std::uint8_t, 1>& source) {
  return hex_byte(source[0]);
}

// IP address source: addresses from a DHCP server.
constexpr std::uint8_t kDhcp = 0x02;

}  // namespace

int verify_lan(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    const int n = lan.n;
    const int channel = lan_channel(n);
    std::string cmd;

    cmd = textf(text::kReadLanSource, channel);
    log_append(sys, text::kReadLanSourceLog, n, cmd.c_str());
    differences +=
        compare(sys, textf(text::kNameLanSource, n), cmd,
                std::array<std::uint8_t, 1>{lan.source}, source_text);
    if (lan.source == kDhcp) continue;  // addresses from the DHCP server

    cmd = textf(text::kReadLanIp, channel);
    log_append(sys, text::kReadLanIpLog, n, cmd.c_str());
    differences +=
        compare(sys, textf(text::kNameLanIp, n), cmd, lan.ip, ip_text);

    cmd = textf(text::kReadLanMask, channel);
    log_append(sys, text::kReadLanMaskLog, n, cmd.c_str());
    differences +=
        compare(sys, textf(text::kNameLanMask, n), cmd, lan.mask, ip_text);

    cmd = textf(text::kReadLanGateway, channel);
    log_append(sys, text::kReadLanGatewayLog, n, cmd.c_str());
    differences += compare(sys, textf(text::kNameLanGateway, n), cmd,
                           lan.gateway, ip_text);
  }
  return differences;
}

int verify_mac(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.mac) continue;
    const int channel = lan_channel(lan.n);
    const std::string cmd = textf(text::kReadMacRequest, channel);
    log_append(sys, text::kReadMacLog, lan.n, cmd.c_str());
    differences +=
        compare(sys, textf(text::kNameLanMac, lan.n), cmd, *lan.mac, mac_text);
  }
  return differences;
}

int verify_fru(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const FruWrite& write : carried.fru) {
    std::vector<std::uint8_t> now;
    BmcAnswer failed;
    bool readable = true;
    while (readable && now.size() < write.bytes.size()) {
      const unsigned at = write.offset + static_cast<unsigned>(now.size());
      const std::size_t want =
          std::min(kFruReadMax, write.bytes.size() - now.size());
      char request[kBufferSize];
      compose(request, sizeof request, text::kReadFruData, write.device,
              at & 0xffu, (at >> 8) & 0xffu, static_cast<unsigned>(want));
      log_append(sys, text::kReadFruDataLog, request);
      const BmcAnswer answer = bmc_request(sys, request);
      // Data: the count returned, then the bytes.
      std::vector<std::uint8_t> data;
      if (!answer.ok_with(1, data) || data[0] == 0 ||
          data.size() < 1u + data[0] || data[0] > want) {
        failed = answer;
        readable = false;
        break;
      }
      now.insert(now.end(), data.begin() + 1, data.begin() + 1 + data[0]);
    }
    const unsigned last =
        write.offset + static_cast<unsigned>(write.bytes.size()) - 1;
    const std::string name = textf(text::kNameFru, write.offset, last);
    if (!readable) {
      report_difference(sys, name, hex_bytes(write.bytes), unreadable(failed));
      ++differences;
    } else if (now != write.bytes) {
      report_difference(sys, name, hex_bytes(write.bytes), hex_bytes(now));
      ++differences;
    }
  }
  return differences;
}

}  // namespace pelkin
