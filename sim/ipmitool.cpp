// The BMC as ipmitool reaches it: one raw request in, one answer line out.
//
// Request: "20 NF CMD DATA...", every byte two hexadecimal digits. The BMC
// is the responder 20; NF is the net function/LUN byte. The last word may
// be "@N" (N from 1 to 20): N more data bytes, read from standard input, so
// that a password never shows in an argument list; with fewer bytes there
// the request is refused and nothing is sent.
// Answer:  "20 RNF CMD CC DATA...", RNF = NF + 4 (the response net
// function), CC the completion code, data bytes in lower case.
//
// Faults (see Config): a busy BMC answers D5 to the requests its scope
// names; one request may get a replaced answer without being carried out.
// With mac_write=commit the BMC has no MAC unlock (C2 answers 80) and keeps
// a MAC write only when a commit write follows it inside set in progress.
//
// Requests the BMC knows:
//   18 01  Get Device ID
//   30 01  Set LAN Configuration Parameters (00, 03, 04, 05, 06, 0c, C2 and
//          those of bmc_settings.h)
//   30 02  Get LAN Configuration Parameters (00, 03, 04, 05, 06, 0c and
//          those of bmc_settings.h)
//   28 10  Get FRU Inventory Area Info
//   28 11  Read FRU Data
//   28 12  Write FRU Data
// and the BMC's own configuration of bmc_requests.cpp (channel info and
// access, users, SOL) and group_requests.cpp (PEF, chassis, sensors, system
// names, K_g). The answer to a read of K_g goes into the history with the
// key's bytes withheld.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "requests.h"
#include "standins.h"

namespace pelkin::sim {
namespace {

constexpr std::uint8_t kSetInProgress = 0x00;
constexpr std::uint8_t kMacAddress = 0x05;
constexpr std::uint8_t kMacUnlock = 0xC2;

// The BMC is busy for this request: counts it.
bool busy_now(Running& running) {
  if (running.busy_left == 0) return false;
  if (running.busy_left > 0) --running.busy_left;
  return true;
}

bool mac_by_commit(const Board& board) {
  return board.config.mac_write == MacWrite::kCommit;
}

Answer get_device_id(const Board& board, const Bytes& data) {
  if (!data.empty()) return fail(kBadLength);
  const Version version = firmware_version(board.flash);
  // Device ID, device revision, firmware revision (major, minor in BCD),
  // IPMI version 2.0, additional device support, manufacturer ID (3
  // bytes), product ID (2 bytes), auxiliary firmware revision (4 bytes).
  return {kOk,
          {0x20, 0x01, static_cast<std::uint8_t>(version.major & 0x7F),
           to_bcd(version.minor), 0x02, 0xBF, 0x7A, 0x9D, 0x00, 0x01, 0x0B,
           0x00, 0x00, 0x00, 0x00}};
}

Answer get_lan(const Board& board, const Bytes& data) {
  if (data.empty()) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  if (data.size() != 4) return fail(kBadLength);
  const std::uint8_t selector = data[1];
  Bytes value;
  if (selector == kSetInProgress) {
    value = {static_cast<std::uint8_t>(board.running.set_in_progress ? 1 : 0)};
  } else if (selector == kMacAddress) {
    const Mac mac = read_mac(board.flash);
    value.assign(mac.begin(), mac.end());
  } else if (lan_parameter_size(selector) != 0) {
    value = read_lan_parameter(board.flash, selector);
  } else if (const auto record =
                 get_record_lan_parameter(board, selector, data[2])) {
    if (record->code != kOk) return *record;
    value = record->data;
  } else {
    return fail(kParameterNotSupported);
  }
  Answer answer{kOk, {kParameterRevision}};
  if ((data[0] & 0x80) == 0) {  // bit 7: revision only
    answer.data.insert(answer.data.end(), value.begin(), value.end());
  }
  return answer;
}

// Holds a write back until set complete; a later write of the same
// parameter (and set) replaces it.
void stage(Running& running, std::uint8_t selector, const Bytes& value) {
  const bool per_set =
      lan_parameter(selector) != nullptr && lan_parameter(selector)->per_set;
  std::erase_if(running.staged, [&](const auto& write) {
    return write.first == selector &&
           (!per_set || write.second.at(0) == value.at(0));
  });
  running.staged.emplace_back(selector, value);
}

Answer set_in_progress(Board& board, const Bytes& value) {
  Running& running = board.running;
  if (value.size() != 1) return fail(kBadLength);
  switch (value[0]) {
    case 0x01:  // set in progress
      if (running.set_in_progress) return fail(kSetInProgressAlready);
      running.set_in_progress = true;
      running.commit_seen = false;
      running.staged.clear();
      return {};
    case 0x02:  // commit write
      if (mac_by_commit(board) && running.set_in_progress) {
        const auto mac = std::find_if(
            running.staged.begin(), running.staged.end(),
            [](const auto& write) { return write.first == kMacAddress; });
        if (mac != running.staged.end()) {
          Mac address{};
          std::copy(mac->second.begin(), mac->second.end(), address.begin());
          write_mac(board.flash, address);
          running.staged.erase(mac);
        }
      }
      if (board.config.rollback && running.set_in_progress) {
        running.commit_seen = true;
      }
      return {};
    case 0x00:  // set complete
      if (running.set_in_progress && board.config.rollback &&
          running.commit_seen) {
        for (const auto& [selector, data] : running.staged) {
          if (lan_parameter_size(selector) != 0) {
            write_lan_parameter(board.flash, selector, data);
          } else if (selector != kMacAddress) {
            store_record_lan_parameter(board, selector, data);
          }
        }
      }
      running.set_in_progress = false;
      running.commit_seen = false;
      running.staged.clear();
      return {};
    default:
      return fail(kInvalidData);
  }
}

Answer set_lan(Board& board, const Bytes& data) {
  if (data.empty()) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  Running& running = board.running;
  if (busy_now(running)) return fail(kBusy);
  if (data.size() < 2) return fail(kBadLength);
  const std::uint8_t selector = data[1];
  const Bytes value(data.begin() + 2, data.end());

  if (selector == kSetInProgress) return set_in_progress(board, value);

  if (selector == kMacUnlock) {
    if (mac_by_commit(board)) return fail(kParameterNotSupported);
    if (value.size() != 1) return fail(kBadLength);
    if (value[0] != 0x00) return fail(kInvalidData);  // LAN slot 0 only
    running.mac_unlocked = true;
    return {};
  }

  if (selector == kMacAddress) {
    if (value.size() != kMacSize) return fail(kBadLength);
    if (mac_by_commit(board)) {
      // Answered 00 either way; kept only for a commit write to come.
      if ((value[0] & 0x01) != 0) return fail(kInvalidData);
      if (running.set_in_progress) stage(running, kMacAddress, value);
      return {};
    }
    if (!running.mac_unlocked) return fail(kReadOnly);
    if ((value[0] & 0x01) != 0) return fail(kInvalidData);  // multicast
    Mac mac{};
    std::copy(value.begin(), value.end(), mac.begin());
    write_mac(board.flash, mac);
    return {};
  }

  const std::size_t size = lan_parameter_size(selector);
  if (size == 0) {
    const auto checked = check_record_lan_write(selector, value);
    if (!checked) return fail(kParameterNotSupported);
    if (*checked != kOk) return fail(*checked);
  } else {
    if (value.size() != size) return fail(kBadLength);
    if (selector == 0x04 && value[0] > 0x04) return fail(kInvalidData);
  }
  if (board.config.rollback && running.set_in_progress) {
    stage(running, selector, value);
  } else if (size != 0) {
    write_lan_parameter(board.flash, selector, value);
  } else {
    store_record_lan_parameter(board, selector, value);
  }
  return {};
}

std::size_t le16(const Bytes& data, std::size_t at) {
  return data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
}

Answer fru_command(Board& board, std::uint8_t command, const Bytes& data) {
  const std::size_t minimum = command == 0x10 ? 1 : 4;
  if (data.size() < minimum) return fail(kBadLength);
  if (command != 0x12 && data.size() != minimum) return fail(kBadLength);
  if (data[0] != 0x00) return fail(kNotPresent);  // FRU device 0 only
  const std::size_t size = fru_size(board.flash);

  if (command == 0x10) {  // Get FRU Inventory Area Info
    return {kOk,
            {static_cast<std::uint8_t>(size & 0xFF),
             static_cast<std::uint8_t>(size >> 8), 0x00}};  // byte access
  }
  const std::size_t offset = le16(data, 1);
  if (command == 0x11) {  // Read FRU Data
    if (offset >= size) return fail(kOutOfRange);
    const std::size_t count = std::min<std::size_t>(data[3], size - offset);
    const Bytes fru = read_fru(board.flash);
    Answer answer{kOk, {static_cast<std::uint8_t>(count)}};
    answer.data.insert(
        answer.data.end(), fru.begin() + static_cast<std::ptrdiff_t>(offset),
        fru.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return answer;
  }
  // Write FRU Data
  const Bytes bytes(data.begin() + 3, data.end());
  if (bytes.empty() || bytes.size() > 0xFF) return fail(kBadLength);
  if (!write_fru(board.flash, offset, bytes)) return fail(kOutOfRange);
  return {kOk, {static_cast<std::uint8_t>(bytes.size())}};
}

Answer dispatch(Board& board, std::uint8_t netfn_lun, std::uint8_t command,
                const Bytes& data) {
  const std::uint8_t netfn = netfn_lun >> 2;
  const bool set_lan_request = netfn == kNetFnTransport && command == 0x01;
  const bool fru_write = netfn == kNetFnStorage && command == 0x12;
  const BusyScope scope = board.config.busy_on;
  // Set requests count as busy in every scope (Set LAN after the LAN
  // check).
  if (!set_lan_request &&
      (scope == BusyScope::kAll || is_set_request(netfn, command) ||
       (scope == BusyScope::kWrites && fru_write)) &&
      busy_now(board.running)) {
    return fail(kBusy);
  }
  if (netfn == kNetFnApp && command == 0x01) {
    return get_device_id(board, data);
  }
  if (netfn == kNetFnTransport && command == 0x01) return set_lan(board, data);
  if (netfn == kNetFnTransport && command == 0x02) return get_lan(board, data);
  if (netfn == kNetFnStorage && command >= 0x10 && command <= 0x12) {
    return fru_command(board, command, data);
  }
  if (auto answer = answer_bmc_request(board, netfn, command, data)) {
    return *answer;
  }
  if (auto answer = answer_group_request(board, netfn, command, data)) {
    return *answer;
  }
  return fail(kInvalidCommand);
}

std::optional<std::size_t> secret_size(const std::string& word) {
  if (word.size() < 2 || word.size() > 3 || word[0] != '@') return std::nullopt;
  const auto size = parse_number(word.substr(1));
  if (!size || *size < 1 || *size > kMaxSecretBytes || word[1] == '0') {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*size);
}

}  // namespace

Outcome ipmitool_request(Board& board, const std::string& request,
                         const Bytes& secret) {
  std::vector<std::string> words = split_words(request);
  std::optional<std::size_t> secret_bytes;
  if (!words.empty()) secret_bytes = secret_size(words.back());
  if (secret_bytes) {
    if (secret.size() != *secret_bytes) {
      return {"Error: request \"" + request + "\" needs " +
                  std::to_string(*secret_bytes) +
                  " bytes on standard input, got " +
                  std::to_string(secret.size()) + "\n",
              1};
    }
    words.pop_back();
  }
  Bytes bytes;
  for (const std::string& word : words) {
    const auto byte = parse_hex_byte(word);
    if (!byte) {
      return {"Error: malformed request \"" + request + "\": \"" + word +
                  "\" is not a byte of two hexadecimal digits\n",
              1};
    }
    bytes.push_back(*byte);
  }
  if (secret_bytes) bytes.insert(bytes.end(), secret.begin(), secret.end());
  if (bytes.size() < 3) {
    return {"Error: malformed request \"" + request +
                "\": responder, net function and command expected\n",
            1};
  }
  if (bytes[0] != 0x20) {
    char text[64];
    std::snprintf(text, sizeof text, "Error: no response from responder %02X\n",
                  bytes[0]);
    return {text, 1};
  }
  Running& running = board.running;
  if (running.silent_left != 0) {
    if (running.silent_left > 0) --running.silent_left;
    return {"Error: no response from BMC\n", 1};
  }

  Answer answer;
  Config& config = board.config;
  if (count_down(config.answer_on, config.answer_at, "ipmitool " + request)) {
    if (config.answer_with == "short") {
      // Carried out, but the count in the answer says a byte less.
      answer = dispatch(board, bytes[1], bytes[2],
                        Bytes(bytes.begin() + 3, bytes.end()));
      if (!answer.data.empty() && answer.data[0] > 0) --answer.data[0];
    } else if (config.answer_with == "none") {
      // The one replaced answer: the request is not carried out.
      return {"Error: no response from BMC\n", 1};
    } else {
      answer.code = config.answer_with == "drop"
                        ? kOk
                        : parse_hex_byte(config.answer_with).value_or(kOk);
    }
  } else {
    answer = dispatch(board, bytes[1], bytes[2],
                      Bytes(bytes.begin() + 3, bytes.end()));
  }
  char head[16];
  std::snprintf(head, sizeof head, "20 %02X %02X %02X",
                static_cast<std::uint8_t>(bytes[1] + 4), bytes[2], answer.code);
  std::string line = head;
  if (!answer.data.empty()) line += " " + hex_bytes(answer.data, " ");
  Outcome outcome{line + "\n", 0};
  const Bytes data(bytes.begin() + 3, bytes.end());
  if (is_key_read(static_cast<std::uint8_t>(bytes[1] >> 2), bytes[2], data) &&
      answer.data.size() > 1) {
    outcome.recorded =
        std::string(head) + " " + hex_bytes({answer.data[0]}, "") + " [" +
        std::to_string(answer.data.size() - 1) + " key bytes withheld]";
  }
  return outcome;
}

int ipmitool_main(const std::vector<std::string>& args) {
  const std::string request =
      join_words(std::vector<std::string>(args.begin() + 1, args.end()));
  // Standard input is read only for a request that ends with "@N": at most
  // N bytes, up to its end.
  Bytes secret;
  const auto wanted = args.size() > 1 ? secret_size(args.back()) : std::nullopt;
  if (wanted) {
    secret.resize(*wanted);
    std::size_t got = 0;
    while (got < *wanted) {
      const ssize_t n =
          ::read(STDIN_FILENO, secret.data() + got, *wanted - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    secret.resize(got);
  }
  return run_on_board("ipmitool", request, [&](Board& board) {
    return ipmitool_request(board, request, secret);
  });
}

}  // namespace pelkin::sim
