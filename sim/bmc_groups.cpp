#include "bmc_groups.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bmc_settings.h"

namespace pelkin::sim {
namespace {

template <std::size_t N>
void put_string(std::array<std::uint8_t, N>& field, const std::string& text) {
  field.fill(0x00);
  std::copy_n(text.begin(), std::min(N, text.size()), field.begin());
}

void put_info(BmcSettings& s, std::uint8_t selector, std::uint8_t encoding,
              const std::string& text) {
  SystemInfoString& info = s.names.info.at(selector);
  info.encoding = encoding;
  info.length = static_cast<std::uint8_t>(text.size());
  put_string(info.bytes, text);
}

void put_dcmi(DcmiString& field, const std::string& text) {
  field.length = static_cast<std::uint8_t>(text.size());
  put_string(field.bytes, text);
}

// Every byte of the groups, in the record's order: `visit(bytes, size)`
// for each field. One list serves the size, the encoding and the decoding.
template <class Settings, class Visit>
void each_field(Settings& s, Visit visit) {
  const auto one = [&visit](auto& byte) { visit(&byte, 1); };
  const auto many = [&visit](auto& array) {
    visit(array.data(), array.size());
  };
  one(s.pef.control);
  one(s.pef.action_control);
  one(s.pef.startup_delay);
  one(s.pef.alert_startup_delay);
  for (std::size_t i = 1; i <= kEventFilters; ++i) many(s.pef.filters[i]);
  for (std::size_t i = 1; i <= kAlertPolicies; ++i) many(s.pef.policies[i]);
  for (std::size_t i = 1; i <= kAlertStrings; ++i) {
    many(s.pef.strings[i].key);
    many(s.pef.strings[i].text);
  }
  one(s.chassis.restore_policy);
  one(s.chassis.front_panel_disabled);
  many(s.chassis.boot_flags);
  for (auto& sensor : s.sensors) {
    many(sensor.thresholds);
    many(sensor.hysteresis);
  }
  for (std::size_t i = 1; i <= kLastSystemInfo; ++i) {
    one(s.names.info[i].encoding);
    one(s.names.info[i].length);
    many(s.names.info[i].bytes);
  }
  for (auto* dcmi : {&s.names.asset_tag, &s.names.controller_id}) {
    one(dcmi->length);
    many(dcmi->bytes);
  }
  many(s.kg.key);
  one(s.kg.lock);
}

}  // namespace

int bmc_sensor_index(std::uint8_t number) {
  for (std::size_t i = 0; i < kSensorCount; ++i) {
    if (kSensorRecords[i].owner == kBmcAddress &&
        kSensorRecords[i].number == number) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const SystemInfoParameter* system_info_parameter(std::uint8_t selector) {
  for (const SystemInfoParameter& p : kSystemInfoParameters) {
    if (p.selector == selector) return &p;
  }
  return nullptr;
}

const SystemInfoParameter* system_info_parameter_by_key(const char* key) {
  for (const SystemInfoParameter& p : kSystemInfoParameters) {
    if (std::strcmp(key, p.key) == 0) return &p;
  }
  return nullptr;
}

namespace {

// The filter the image sets up (configuration bits 6:5 = 10b,
// manufacturer pre-configured), with `configuration` as its first byte.
EventFilter manufacturer_filter(std::uint8_t configuration) {
  return {configuration, 0x01, 0x01, 0x10, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0xFF,
          0xFF,          0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00};
}

}  // namespace

void set_factory_groups(BmcSettings& s) {
  s.pef = PefSettings{};
  // The image's own filter, as the manufacturer set it up: disabled.
  s.pef.filters[1] = manufacturer_filter(0x40);
  s.chassis = ChassisSettings{};
  s.chassis.restore_policy = 0x01;  // as before the power went
  for (std::size_t i = 0; i < kSensorCount; ++i) {
    s.sensors[i] = {kSensorRecords[i].thresholds, kSensorRecords[i].hysteresis};
  }
  s.names = SystemNames{};
  put_info(s, 0x01, 0x00, "BIOS 3.1.2");
  put_dcmi(s.names.controller_id, "BMC");
  s.kg = KgSettings{};
}

void set_distinctive_groups(BmcSettings& s) {
  PefSettings& pef = s.pef;
  pef.control = 0x0D;  // both startup delays on, PEF on
  pef.action_control = 0x05;
  pef.startup_delay = 0x1E;
  pef.alert_startup_delay = 0x0A;
  // The manufacturer's filter enabled: any generator's temperature sensor
  // 1 crossing a threshold alerts through policy 1; and a disabled filter
  // of the operator's own that would power the board down on fan 4.
  pef.filters[1] = manufacturer_filter(0xC0);
  pef.filters[4] = {0x00, 0x02, 0x02, 0x20, 0x20, 0x00, 0x04, 0x04, 0x01, 0x02,
                    0x00, 0x0F, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  pef.policies[1] = {0x18, 0x11, 0x01};  // policy 1, on, LAN 1 destination 1
  pef.policies[2] = {0x2B, 0x12, 0x82};
  pef.strings[1].key = {0x01, 0x01};
  put_string(pef.strings[1].text, "Inlet temperature alert, rack 7");
  // Its terminating zero is the last byte of block 3.
  pef.strings[2].key = {0x04, 0x02};
  put_string(pef.strings[2].text,
             "Fan 1 below its lower critical limit; check it!");

  s.chassis.restore_policy = 0x02;                        // always on
  s.chassis.front_panel_disabled = 0x02;                  // reset button off
  s.chassis.boot_flags = {0xE0, 0x04, 0x00, 0x00, 0x00};  // PXE, EFI, always

  s.sensors[0] = {{0x08, 0x05, 0x02, 0x23, 0x2A, 0x30}, {0x03, 0x01}};
  s.sensors[1] = {{0x00, 0x00, 0x00, 0x50, 0x58, 0x5D}, {0x04, 0x04}};
  s.sensors[3] = {{0x18, 0x12, 0x0C, 0x00, 0x00, 0x00}, {0x00, 0x00}};

  put_info(s, 0x02, 0x00, "rack7-node12");
  put_info(s, 0x03, 0x00, "Debian GNU/Linux 12 (bookworm)");  // sets 0, 1
  put_info(s, 0x04, 0x01, "N\xc5\x93ud-12 h\xc3\xb4te");      // UTF-8
  put_info(s, 0x06, 0x00, "https://bmc.rack7-node12.example.net/");
  put_info(s, 0x07, 0x00, "https://hv.example.net/console/rack7/node12/ui");
  put_dcmi(s.names.asset_tag, "ASSET-0042-RACK7-NODE12");
  put_dcmi(s.names.controller_id, "pelkin-bmc.rack7-node12.example.net");

  // A key with a zero byte and bytes above 7F among its 20.
  s.kg.key = {'p',  'e',  'l',  'k',  'i',  'n',  '-',  'k',  'g',  0x00,
              0x9C, 0xFF, 0x01, 0x7F, 0x80, 0x5A, 0xA5, 0x3C, 0xC3, 0x11};
}

AlertString distinctive_volatile_string() {
  AlertString string;
  string.key = {0x04, 0x00};
  put_string(string.text, "maintenance window until 06:00");
  return string;
}

std::size_t groups_record_size() {
  static const std::size_t size = [] {
    std::size_t sum = 0;
    BmcSettings s;
    each_field(s, [&sum](const void*, std::size_t n) { sum += n; });
    return sum;
  }();
  return size;
}

void encode_groups(const BmcSettings& settings, Bytes& out) {
  each_field(settings, [&out](const std::uint8_t* bytes, std::size_t n) {
    out.insert(out.end(), bytes, bytes + n);
  });
}

void decode_groups(const std::uint8_t* bytes, BmcSettings& settings) {
  each_field(settings, [&bytes](std::uint8_t* field, std::size_t n) {
    std::copy_n(bytes, n, field);
    bytes += n;
  });
}

}  // namespace pelkin::sim
