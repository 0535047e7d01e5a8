// The bridge's reading of "ipmitool.conf" on hostile text, straight and
// through the file reader.
//
// Properties: accepted settings hold no zero byte and no control character
// anywhere, name an interface the bridge knows, over the LAN a host that
// cannot pass for an option and absolute paths; they survive being written
// and read back, but for the "ipmitool" key of earlier versions, which is
// ignored and never written again; the file reader agrees with the text parser;
// a refusal says why in printable text only, and never shows a refused user
// name.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "check.h"
#include "settings.h"

namespace {

using pelkin::bridge::Settings;
using pelkin::fuzz::check;
using pelkin::fuzz::shown;

bool clean(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool same(const Settings& a, const Settings& b) {
  return a.interface == b.interface && a.host == b.host && a.port == b.port &&
         a.user == b.user && a.password_file == b.password_file &&
         a.timeout == b.timeout && a.retries == b.retries &&
         a.cipher == b.cipher && a.kg_file == b.kg_file && a.bridge == b.bridge;
}

// The value of the last "user=" line, trimmed, when the text has one.
std::string user_value(const std::string& text) {
  std::string found;
  for (const std::string& line : pelkin::fuzz::split(text, '\n')) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line.compare(start, 4, "user") != 0) {
      continue;
    }
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    const std::string rest = line.substr(start + 4, equals - start - 4);
    if (rest.find_first_not_of(" \t") != std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    const std::size_t first = value.find_first_not_of(" \t\r\n");
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    found =
        first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  pelkin::fuzz::enter_scratch_directory();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Settings settings;
  std::string why;
  const bool accepted = pelkin::bridge::parse_settings(text, settings, why);

  // The file reader gives the same verdict and the same settings.
  pelkin::fuzz::put_file(pelkin::bridge::kSettingsFile, text);
  ::chmod(pelkin::bridge::kSettingsFile, 0600);
  Settings loaded;
  std::string load_why;
  const bool load_accepted = pelkin::bridge::load_settings(
      pelkin::bridge::kSettingsFile, loaded, load_why);
  check(load_accepted == accepted, "the file reader agrees with the parser",
        shown(text) + " / " + shown(why) + " / " + shown(load_why));

  if (!accepted) {
    check(!why.empty(), "a refusal says why");
    for (const char c : why + load_why) {
      check(c >= 0x20 && c < 0x7f, "a refusal is printable text", shown(why));
    }
    const std::string user = user_value(text);
    if (user.size() >= 6 &&
        why.find("bad value for user") != std::string::npos) {
      check(why.find(user) == std::string::npos,
            "a refused user name is never shown", shown(why));
    }
    return 0;
  }

  check(same(loaded, settings), "the file reader reads the same settings");
  check(text.find('\0') == std::string::npos,
        "settings with a zero byte are refused", shown(text));
  for (const std::string* value :
       {&settings.interface, &settings.host, &settings.port, &settings.user,
        &settings.password_file, &settings.timeout, &settings.retries,
        &settings.cipher, &settings.kg_file, &settings.bridge,
        &settings.ipmitool}) {
    check(clean(*value), "no control character in a value", shown(*value));
  }
  check(settings.interface == "open" || settings.interface == "lan" ||
            settings.interface == "lanplus",
        "a known interface", shown(settings.interface));
  check(settings.ipmitool.empty() || settings.ipmitool[0] == '/',
        "an absolute ipmitool path, if any", shown(settings.ipmitool));
  check(settings.kg_file.empty() || settings.kg_file[0] == '/',
        "an absolute K_g file, if any", shown(settings.kg_file));
  check(settings.bridge.empty() || settings.bridge[0] == '/',
        "an absolute bridge program, if any", shown(settings.bridge));
  if (settings.over_lan()) {
    check(!settings.host.empty() && settings.host[0] != '-',
          "a host that is no option", shown(settings.host));
    check(!settings.password_file.empty() && settings.password_file[0] == '/',
          "an absolute password file", shown(settings.password_file));
  }

  Settings again;
  std::string again_why;
  check(pelkin::bridge::parse_settings(pelkin::bridge::settings_text(settings),
                                       again, again_why),
        "written settings read back", again_why);
  check(same(again, settings), "written settings read back the same");
  check(again.ipmitool.empty(), "the ignored ipmitool key is not written",
        shown(again.ipmitool));
  return 0;
}
