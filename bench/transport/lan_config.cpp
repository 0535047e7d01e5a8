// The peer BMC's network interface for the transport benchmark, the fleet
// test and the fleet benchmark: what tests/peer/lan_config.sh does (but for
// its fault of dropped writes), compiled, so that ipmi_sim's call of its
// lan_config_program for every LAN read or write costs about a process
// start rather than a shell and its sed, grep and mv (tens of
// milliseconds a call on a busy machine):
//   lan_config FILE get NAME...          prints NAME:VALUE lines
//   lan_config FILE set NAME VALUE...    stores the values
//   lan_config FILE check NAME VALUE...  exit 0 when they are acceptable
// FILE holds NAME=VALUE lines (ip_addr_src, ip_addr, subnet_mask,
// default_gw_ip_addr, mac_addr).
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> read_values(
    const std::string& file) {
  std::vector<std::pair<std::string, std::string>> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return values;
}

std::string fallback(const std::string& name) {
  if (name.size() >= 8 && name.compare(name.size() - 8, 8, "mac_addr") == 0) {
    return "00:00:00:00:00:00";
  }
  return name == "ip_addr_src" ? "static" : "0.0.0.0";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string file = argv[1];
  const std::string op = argv[2];
  auto values = read_values(file);
  if (op == "get") {
    for (int i = 3; i < argc; ++i) {
      std::string value;
      for (const auto& [name, stored] : values) {
        if (name == argv[i]) {
          value = stored;
          break;
        }
      }
      if (value.empty()) value = fallback(argv[i]);
      std::printf("%s:%s\n", argv[i], value.c_str());
    }
    return 0;
  }
  if (op == "set") {
    for (int i = 3; i + 1 < argc; i += 2) {
      bool replaced = false;
      for (auto& [name, stored] : values) {
        if (name == argv[i]) {
          stored = argv[i + 1];
          replaced = true;
        }
      }
      if (!replaced) values.emplace_back(argv[i], argv[i + 1]);
    }
    const std::string temp = file + ".new";
    {
      std::ofstream out(temp);
      for (const auto& [name, stored] : values) {
        out << name << '=' << stored << '\n';
      }
    }
    return std::rename(temp.c_str(), file.c_str()) == 0 ? 0 : 1;
  }
  if (op == "check") {
    for (int i = 3; i + 1 < argc; i += 2) {
      const std::string name = argv[i], value = argv[i + 1];
      if (name == "ip_addr_src" && value != "static" && value != "dhcp") {
        return 1;
      }
    }
    return 0;
  }
  return 1;
}
