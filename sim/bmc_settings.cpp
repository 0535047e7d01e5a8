#include "bmc_settings.h"

#include <algorithm>
#include <cstring>

namespace pelkin::sim {
namespace {

Bytes padded(const std::string& text, std::size_t size) {
  Bytes bytes(size, 0x00);
  std::copy_n(text.begin(), std::min(size, text.size()), bytes.begin());
  return bytes;
}

void set_user(BmcSettings& s, std::uint8_t id, const std::string& name,
              const std::string& password, bool password20, bool enabled,
              std::uint8_t access) {
  User& user = s.users.at(id);
  put_text(user.name.data(), user.name.size(), name);
  put_text(user.password.data(), user.password.size(), password);
  user.password20 = password20;
  user.enabled = enabled;
  user.access = access;
}

constexpr std::size_t kUserRecordSize = kUserNameSize + kPasswordSize + 2;

}  // namespace

const LanParameter* lan_parameter(std::uint8_t selector) {
  for (const LanParameter& p : kLanParameters) {
    if (p.selector == selector) return &p;
  }
  return nullptr;
}

const LanParameter* lan_parameter_by_key(const std::string& key) {
  for (const LanParameter& p : kLanParameters) {
    if (key == p.key) return &p;
  }
  return nullptr;
}

const SolParameter* sol_parameter(std::uint8_t selector) {
  for (const SolParameter& p : kSolParameters) {
    if (p.selector == selector) return &p;
  }
  return nullptr;
}

const SolParameter* sol_parameter_by_key(const std::string& key) {
  for (const SolParameter& p : kSolParameters) {
    if (key == p.key) return &p;
  }
  return nullptr;
}

BmcSettings::BmcSettings() {
  lan[0x01] = {kAuthSupport};
  lan[0x02] = {0x14, 0x14, 0x14, 0x14, 0x00};  // MD5 and password
  lan[0x07] = {0x40, 0x40, 0x10};              // TTL 64, don't fragment
  lan[0x0d] = Bytes(6, 0x00);
  lan[0x0e] = Bytes(4, 0x00);
  lan[0x0f] = Bytes(6, 0x00);
  lan[0x10] = padded("public", 18);
  lan[0x11] = {kDestinations};
  lan[0x14] = {0x00, 0x00};  // VLAN off
  lan[0x15] = {0x00};
  lan[0x16] = {kCipherSuites};
  lan[0x17] = padded("", 17);
  const std::uint8_t suites[kCipherSuites] = {0x01, 0x02, 0x03, 0x11};
  std::copy(std::begin(suites), std::end(suites), lan[0x17].begin() + 1);
  lan[0x18] = {0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  lan[0x1a] = Bytes(6, 0x00);
  // Alert destinations: a PET trap, 3 s acknowledge timeout, no retries,
  // to no address.
  lan_sets[0x12] = std::vector<Bytes>(kDestinations + 1, {0x00, 0x03, 0x00});
  lan_sets[0x13] = std::vector<Bytes>(kDestinations + 1, Bytes(12, 0x00));

  sol[0x01] = {0x01};        // enabled
  sol[0x02] = {0x02};        // user privilege, nothing forced
  sol[0x03] = {0x0c, 0x60};  // 60 ms, 96 characters
  sol[0x04] = {0x07, 0x32};  // 7 retries, 500 ms apart
  sol[0x05] = {0x0a};        // 115.2 kbit/s
  sol[0x06] = {0x0a};
  sol[0x07] = {0x01};        // the payload goes over channel 1
  sol[0x08] = {0x6f, 0x02};  // port 623

  // User 1 is the anonymous user of fixed (empty) name; user 2 the
  // image's administrator.
  set_user(*this, 2, "admin", "admin", false, true, 0x34);
  set_factory_groups(*this);
}

BmcSettings distinctive_bmc_settings() {
  BmcSettings s;
  s.lan[0x02] = {0x04, 0x04, 0x14, 0x14, 0x00};
  s.lan[0x07] = {0x1e, 0x40, 0x10};
  s.lan[0x0d] = {0x52, 0x54, 0x00, 0x0a, 0x0b, 0x0c};
  s.lan[0x0e] = {192, 168, 1, 254};
  s.lan[0x0f] = {0x52, 0x54, 0x00, 0x0d, 0x0e, 0x0f};
  s.lan[0x10] = padded("pelkin-ops", 18);
  s.lan[0x14] = {0x2a, 0x80};  // VLAN 42, on
  s.lan[0x15] = {0x03};
  s.lan[0x18] = {0x00, 0x34, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  s.lan[0x1a] = {0x01, 0x05, 0x06, 0x00, 0x0c, 0x00};
  s.lan_sets[0x12][1] = {0x80, 0x05, 0x02};
  s.lan_sets[0x13][1] = {0x00, 0x00, 192,  168,  1,    50,
                         0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};
  s.channel = {0x22, 0x03};  // PEF alerting off, operator at most
  s.sol[0x02] = {0x43};
  s.sol[0x03] = {0x0a, 0x50};
  s.sol[0x05] = {0x09};
  s.sol[0x06] = {0x09};
  set_user(s, 3, "ops", "ops-pass", false, true, 0x33);
  set_user(s, 4, "audit", "audit-pass-20-bytes!", true, false, 0x12);
  set_user(s, 5, "callback", "cb-pass", false, true, 0x51);
  set_distinctive_groups(s);
  return s;
}

std::size_t bmc_record_size() {
  std::size_t size = 8;
  for (const LanParameter& p : kLanParameters) {
    size += p.per_set ? p.size * (kDestinations + 1) : p.size;
  }
  size += 2;
  for (const SolParameter& p : kSolParameters) size += p.size;
  return size + kUsers * kUserRecordSize + groups_record_size();
}

Bytes encode_bmc_settings(const BmcSettings& s) {
  Bytes out(kBmcMagic, kBmcMagic + 8);
  const auto append = [&out](const Bytes& value, std::size_t size) {
    Bytes field = value;
    field.resize(size, 0x00);
    out.insert(out.end(), field.begin(), field.end());
  };
  for (const LanParameter& p : kLanParameters) {
    if (p.per_set) {
      for (const Bytes& value : s.lan_sets.at(p.selector)) {
        append(value, p.size);
      }
    } else {
      append(s.lan.at(p.selector), p.size);
    }
  }
  out.insert(out.end(), s.channel.begin(), s.channel.end());
  for (const SolParameter& p : kSolParameters)
    append(s.sol.at(p.selector), p.size);
  for (std::uint8_t id = 1; id <= kUsers; ++id) {
    const User& user = s.users[id];
    out.insert(out.end(), user.name.begin(), user.name.end());
    out.insert(out.end(), user.password.begin(), user.password.end());
    out.push_back(static_cast<std::uint8_t>((user.enabled ? 0x01 : 0x00) |
                                            (user.password20 ? 0x02 : 0x00)));
    out.push_back(user.access);
  }
  encode_groups(s, out);
  return out;
}

std::optional<BmcSettings> decode_bmc_settings(const Bytes& bytes) {
  if (bytes.size() < bmc_record_size() ||
      std::memcmp(bytes.data(), kBmcMagic, 8) != 0) {
    return std::nullopt;
  }
  BmcSettings s;
  std::size_t at = 8;
  const auto take = [&bytes, &at](std::size_t size) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    at += size;
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
  };
  for (const LanParameter& p : kLanParameters) {
    if (p.per_set) {
      for (Bytes& value : s.lan_sets[p.selector]) value = take(p.size);
    } else {
      s.lan[p.selector] = take(p.size);
    }
  }
  s.channel = {bytes[at], bytes[at + 1]};
  at += 2;
  for (const SolParameter& p : kSolParameters) s.sol[p.selector] = take(p.size);
  for (std::uint8_t id = 1; id <= kUsers; ++id) {
    User& user = s.users[id];
    const Bytes name = take(kUserNameSize);
    const Bytes password = take(kPasswordSize);
    std::copy(name.begin(), name.end(), user.name.begin());
    std::copy(password.begin(), password.end(), user.password.begin());
    const std::uint8_t flags = bytes[at++];
    user.enabled = (flags & 0x01) != 0;
    user.password20 = (flags & 0x02) != 0;
    user.access = bytes[at++];
  }
  decode_groups(bytes.data() + at, s);
  return s;
}

std::string text_of(const std::uint8_t* bytes, std::size_t size) {
  const auto end = std::find(bytes, bytes + size, 0x00);
  return std::string(bytes, end);
}

bool put_text(std::uint8_t* field, std::size_t size, const std::string& text) {
  if (text.size() > size) return false;
  std::fill_n(field, size, 0x00);
  std::copy(text.begin(), text.end(), field);
  return true;
}

}  // namespace pelkin::sim
