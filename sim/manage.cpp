// pelkin-board: sets up, changes and inspects simulated boards.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "standins.h"

namespace pelkin::sim {
namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  pelkin-board init DIR [options]     make DIR ready to run the tool in\n"
    "  pelkin-board image FILE [options]   write a sample firmware image\n"
    "  pelkin-board set DIR KEY=VALUE...   change settings and faults\n"
    "  pelkin-board show [--kv] [DIR]      print the board's state\n"
    "  pelkin-board flash-equals DIR FILE [--from N] [--to N]\n"
    "                   compare flash and file over [from, to): exit 0 equal,\n"
    "                   1 different, 2 error (default: the whole file)\n"
    "\n"
    "Board settings (init, set) and image settings (image, init):\n"
    "  --version X.Y     firmware version, minor 0..99 (2.5 is 2.05)\n"
    "  --mac M           MAC address of LAN 1, 00:11:22:33:44:55\n"
    "  --source S        IP address source: static, dhcp or 00..04\n"
    "  --ip A --mask A --gw A   IP address, subnet mask, default gateway\n"
    "  --fru-serial S    FRU board serial number (image default: blank FRU)\n"
    "  --fru-size N      FRU inventory size in bytes (default 256)\n"
    "  --modules LIST    blocks with a module header, e.g. 2,5 or none\n"
    "  --size N          image size (image command; default 0x100000)\n"
    "init only:\n"
    "  --flash-size N    size of the board's flash (default 0x100000)\n"
    "  --image-version X.Y   sample image version (default: board's + 1)\n"
    "  --image-size N    sample image size (default: the flash size)\n"
    "  --no-image        no sample image\n"
    "  --register HEX    value at 1e6e207c (default 4010303; 2010003 or\n"
    "                    2010103 select the direct path and rom.bin)\n"
    "  --no-lan1         LAN 1 missing: every LAN request answers CC\n"
    "  --silent N        requests unanswered after a restart (default 3,\n"
    "                    -1 never answers)\n"
    "  --busy N          Set LAN requests answered D5 after a restart\n"
    "                    (default 1, -1 always busy)\n"
    "  --flash-fail-after N  socflash fails after writing N bytes\n"
    "  --rollback        stage LAN writes until set complete after commit\n"
    "set keys: register lan1 silent busy rollback flash-fail-after mac\n"
    "  users=N (the user IDs the BMC has, 1..16; default 16)\n"
    "  source ip mask gw version fru-serial fru-size fru(hex) restart=now\n"
    "  the BMC's configuration (show --kv prints every key, with _ for -):\n"
    "  bmc=factory|distinctive   all of it: the image's defaults, or the\n"
    "                    board's (init) where every group differs from them\n"
    "  lan1-auth-enables lan1-ip-header lan1-cipher-privileges\n"
    "  lan1-bad-password lan1-vlan-priority (hex bytes), lan1-gateway-mac\n"
    "  lan1-backup-gateway-mac (MAC), lan1-backup-gateway (IPv4),\n"
    "  lan1-community (text), lan1-vlan=off|off:ID|ID,\n"
    "  lan1-destination-type-N lan1-destination-address-N (N 0..4, hex)\n"
    "  channel1-access channel1-access-volatile (Get Channel Access bytes)\n"
    "  sol-enable sol-auth sol-accumulate sol-retry sol-rate\n"
    "  sol-rate-volatile (hex)\n"
    "  userN-name userN-enabled=yes|no userN-access (hex, as Get User\n"
    "  Access byte 5) userN-password userN-password20 (N 1..16)\n"
    "  pef-control pef-action-control pef-startup-delay\n"
    "  pef-alert-startup-delay pef-filter-N (N 1..6) pef-policy-N (N 1..4)\n"
    "  pef-string-N-key (hex), pef-string-N (text; N 0..2, 0 volatile)\n"
    "  chassis-restore-policy chassis-front-panel-disabled\n"
    "  chassis-boot-flags sensorN-thresholds sensorN-hysteresis (hex;\n"
    "  the BMC's sensors N 1..4), sysinfo-NAME (text) sysinfo-NAME-encoding\n"
    "  (NAME firmware-version system-name primary-os os-name os-version\n"
    "  bmc-url hypervisor-url), dcmi-asset-tag dcmi-controller-id (text),\n"
    "  kg-key (hex, 20 bytes), kg-lock=none|unlocked|locked\n"
    "  and the faults:\n"
    "  kg-read=no        K_g write-only: its read answers 80\n"
    "  dcmi=no           no DCMI: its requests answer C1\n"
    "  front-panel=no    Get Chassis Status without byte 4; Set Front\n"
    "                    Panel Enables answers C1\n"
    "  busy-on=set|writes|all   requests a busy BMC answers D5: Set\n"
    "                    requests only (default), also Write FRU Data, or\n"
    "                    every request\n"
    "  mac-write=unlock|commit  commit: no MAC unlock (C2 answers 80); a MAC\n"
    "                    write answers 00 but is kept only at a commit write\n"
    "                    inside set in progress\n"
    "  frubat=ok|nofile|fail|partial|fill   FRUBAT.EXE: exit 0 without a\n"
    "                    file, exit 1, half a file and exit 1, or a full disk\n"
    "                    after the file\n"
    "  kill-on=TEXT kill-at=N kill-when=before|mid|after   power cut: the\n"
    "                    N-th stand-in run from now whose request begins with\n"
    "                    TEXT (\"ipmitool 20 30 01 01 05\", \"socflash\",\n"
    "                    \"FRUBAT\") kills its caller before carrying it out,\n"
    "                    half-way (socflash) or after answering; once\n"
    "  answer-on=TEXT answer-at=N answer-with=none|drop|CC|short   the\n"
    "                    N-th ipmitool request from now that begins with TEXT\n"
    "                    is not carried out and gets no answer, 00 without\n"
    "                    data, or completion code CC; or (short) is carried\n"
    "                    out and answered with a byte count one too small;\n"
    "                    once\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  bool has(const std::string& key) const { return values.count(key) != 0; }
  const std::string& at(const std::string& key) const { return values.at(key); }
};

Options parse_options(const std::vector<std::string>& args, std::size_t from,
                      const std::set<std::string>& value_keys,
                      const std::set<std::string>& flag_keys) {
  Options options;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      options.positional.push_back(arg);
      continue;
    }
    std::string key = arg.substr(2);
    std::optional<std::string> value;
    const std::size_t eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    if (flag_keys.count(key) != 0 && !value) {
      options.flags.insert(key);
    } else if (value_keys.count(key) != 0) {
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        value = args[++i];
      }
      options.values[key] = *value;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  return options;
}

// ---- Values of options and keys ----

Mac need_mac(const std::string& text) {
  const auto mac = parse_mac(text);
  if (!mac) throw UsageError("bad MAC address \"" + text + "\"");
  return *mac;
}

Ipv4 need_ipv4(const std::string& text) {
  const auto ip = parse_ipv4(text);
  if (!ip) throw UsageError("bad IPv4 address \"" + text + "\"");
  return *ip;
}

std::uint8_t need_source(const std::string& text) {
  const std::string word = lower(text);
  if (word == "static") return kSourceStatic;
  if (word == "dhcp") return kSourceDhcp;
  const auto byte = parse_hex_byte(word);
  if (!byte || *byte > 4) {
    throw UsageError("bad IP address source \"" + text +
                     "\" (static, dhcp or 00..04)");
  }
  return *byte;
}

Version need_version(const std::string& text) {
  const auto version = parse_version(text);
  if (!version) throw UsageError("bad version \"" + text + "\" (X.Y)");
  return *version;
}

unsigned long long need_number(const std::string& what,
                               const std::string& text) {
  const auto value = parse_number(text);
  if (!value) throw UsageError("bad number for " + what + ": \"" + text + "\"");
  return *value;
}

int need_count(const std::string& what, const std::string& text) {
  if (text == "-1") return -1;
  const auto value = need_number(what, text);
  if (value > 1000000000ULL) throw UsageError(what + " too large");
  return static_cast<int>(value);
}

bool need_flag(const std::string& what, const std::string& text) {
  const std::string word = lower(text);
  if (word == "on" || word == "yes" || word == "1" || word == "present") {
    return true;
  }
  if (word == "off" || word == "no" || word == "0" || word == "missing") {
    return false;
  }
  throw UsageError("bad value for " + what + ": \"" + text + "\" (on/off)");
}

std::uint32_t need_register(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  const auto value = parse_hex(digits);
  if (!value || *value > 0xFFFFFFFFULL) {
    throw UsageError("bad register value \"" + text + "\" (hexadecimal)");
  }
  return static_cast<std::uint32_t>(*value);
}

std::vector<unsigned> need_modules(const std::string& text) {
  std::vector<unsigned> blocks;
  if (lower(text) == "none" || text.empty()) return blocks;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    blocks.push_back(static_cast<unsigned>(need_number("--modules", item)));
  }
  return blocks;
}

Bytes need_hex_bytes(const std::string& text) {
  if (text.size() % 2 != 0) throw UsageError("odd number of hex digits");
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = parse_hex_byte(text.substr(i, 2));
    if (!byte) throw UsageError("bad hex digits \"" + text.substr(i, 2) + "\"");
    bytes.push_back(*byte);
  }
  return bytes;
}

// ---- Images ----

struct ImageDefaults {
  Version version;
  Settings settings;
  std::string fru_serial;  // empty: a blank FRU
  std::size_t fru_size = 256;
  std::size_t size = 0x100000;
  std::vector<unsigned> modules{2};
};

ImageDefaults board_defaults() {
  ImageDefaults d;
  d.version = {1, 0};
  d.settings.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  d.settings.source = kSourceStatic;
  d.settings.ip = {192, 168, 1, 20};
  d.settings.mask = {255, 255, 255, 0};
  d.settings.gateway = {192, 168, 1, 1};
  d.fru_serial = "SN0001";
  d.settings.bmc = distinctive_bmc_settings();
  return d;
}

ImageDefaults image_defaults() {
  ImageDefaults d;
  d.version = {2, 0};
  d.settings.mac = {0, 0, 0, 0, 0, 0};
  d.settings.source = kSourceDhcp;
  return d;
}

Bytes fru_for(const std::string& serial, std::size_t size) {
  if (size > kFruMaxSize) throw UsageError("FRU size larger than 16 KiB");
  if (serial.empty()) return Bytes(size, 0x00);
  try {
    return make_fru(serial, size);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

// The image the options describe. `size_key` and `version_key` name the
// options that give its size and version.
ImageRecipe recipe_from(const Options& o, ImageDefaults d,
                        const std::string& size_key,
                        const std::string& version_key) {
  ImageRecipe recipe;
  recipe.size =
      o.has(size_key) ? need_number("--" + size_key, o.at(size_key)) : d.size;
  recipe.modules = o.has("modules") ? need_modules(o.at("modules")) : d.modules;
  recipe.version =
      o.has(version_key) ? need_version(o.at(version_key)) : d.version;
  recipe.settings = d.settings;
  if (o.has("mac")) recipe.settings.mac = need_mac(o.at("mac"));
  if (o.has("source")) recipe.settings.source = need_source(o.at("source"));
  if (o.has("ip")) recipe.settings.ip = need_ipv4(o.at("ip"));
  if (o.has("mask")) recipe.settings.mask = need_ipv4(o.at("mask"));
  if (o.has("gw")) recipe.settings.gateway = need_ipv4(o.at("gw"));
  const std::string serial =
      o.has("fru-serial") ? o.at("fru-serial") : d.fru_serial;
  const std::size_t fru_bytes =
      o.has("fru-size") ? need_number("--fru-size", o.at("fru-size"))
                        : d.fru_size;
  recipe.settings.fru = fru_for(serial, fru_bytes);
  return recipe;
}

Bytes build(const ImageRecipe& recipe) {
  try {
    return build_image(recipe);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::string error;
  if (!write_file_atomic(path, std::string(bytes.begin(), bytes.end()),
                         error)) {
    throw std::runtime_error(error);
  }
}

const std::set<std::string> kImageKeys = {
    "size", "modules", "version", "mac",        "source",
    "ip",   "mask",    "gw",      "fru-serial", "fru-size"};

int image_command(const std::vector<std::string>& args) {
  const Options o = parse_options(args, 2, kImageKeys, {});
  if (o.positional.size() != 1) throw UsageError("image FILE expected");
  const ImageRecipe recipe =
      recipe_from(o, image_defaults(), "size", "version");
  write_bytes(o.positional[0], build(recipe));
  std::printf("%s: %zu bytes, version %s, first module at block %s\n",
              o.positional[0].c_str(), recipe.size,
              format_version(recipe.version).c_str(),
              recipe.modules.empty()
                  ? "none"
                  : std::to_string(*std::min_element(recipe.modules.begin(),
                                                     recipe.modules.end()))
                        .c_str());
  return 0;
}

// ---- init ----

fs::path self_path(const std::string& argv0) {
  std::error_code ec;
  const fs::path linked = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return linked;
  return fs::absolute(argv0);
}

void install_program(const fs::path& self, const fs::path& target) {
  fs::path temp = target;
  temp += ".new";
  fs::copy_file(self, temp, fs::copy_options::overwrite_existing);
  fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::rename(temp, target);
}

bool direct_path_register(std::uint32_t value) {
  return value == 0x2010003 || value == 0x2010103;
}

constexpr const char* kProgramNames[] = {"ipmitool", "read.exe", "socflash.exe",
                                         "FRUBAT.EXE"};

int init_command(const std::vector<std::string>& args) {
  const Options o = parse_options(
      args, 2,
      {"flash-size", "image-size", "modules", "version", "image-version", "mac",
       "source", "ip", "mask", "gw", "fru-serial", "fru-size", "register",
       "silent", "busy", "flash-fail-after"},
      {"no-lan1", "rollback", "no-image"});
  if (o.positional.size() != 1) throw UsageError("init DIR expected");
  const fs::path dir = o.positional[0];

  Board board;
  const ImageRecipe flash_recipe =
      recipe_from(o, board_defaults(), "flash-size", "version");
  board.flash = build(flash_recipe);
  board.load_volatile();
  board.running.pef_string0 = distinctive_volatile_string();
  Config& c = board.config;
  if (o.has("register")) c.register_value = need_register(o.at("register"));
  c.lan1 = o.flags.count("no-lan1") == 0;
  if (o.has("silent")) c.silent = need_count("--silent", o.at("silent"));
  if (o.has("busy")) c.busy = need_count("--busy", o.at("busy"));
  if (o.has("flash-fail-after")) {
    c.flash_fail_after = static_cast<long long>(
        need_number("--flash-fail-after", o.at("flash-fail-after")));
  }
  c.rollback = o.flags.count("rollback") != 0;

  // The sample image: the image's own defaults, the board's layout.
  ImageDefaults sample = image_defaults();
  sample.version = {
      flash_recipe.version.major < 127 ? flash_recipe.version.major + 1 : 0, 0};
  sample.size = flash_recipe.size;
  sample.modules = flash_recipe.modules;
  sample.fru_size = flash_recipe.settings.fru.size();
  Options sample_options;
  for (const char* key : {"image-size", "image-version"}) {
    if (o.has(key)) sample_options.values[key] = o.at(key);
  }
  const ImageRecipe image_recipe =
      recipe_from(sample_options, sample, "image-size", "image-version");
  const Bytes image = build(image_recipe);

  fs::create_directories(dir);
  const fs::path state_dir = dir / kBoardSubdir;
  fs::create_directories(state_dir);
  fs::remove(state_dir / kHistoryFile);
  std::string error;
  if (!save_board(state_dir, board, error)) throw std::runtime_error(error);

  const fs::path self = self_path(args[0]);
  for (const char* name : kProgramNames) install_program(self, dir / name);

  fs::remove(dir / "rom.ima");
  fs::remove(dir / "rom.bin");
  const char* image_name =
      direct_path_register(c.register_value) ? "rom.bin" : "rom.ima";
  if (o.flags.count("no-image") == 0) write_bytes(dir / image_name, image);

  std::printf("Board ready in %s: flash %zu bytes, firmware %s, MAC %s\n",
              dir.string().c_str(), board.flash.size(),
              format_version(flash_recipe.version).c_str(),
              format_mac(flash_recipe.settings.mac).c_str());
  std::printf("Programs: ipmitool read.exe socflash.exe FRUBAT.EXE\n");
  if (o.flags.count("no-image") == 0) {
    std::printf("Sample image: %s, version %s\n", image_name,
                format_version(image_recipe.version).c_str());
  }
  std::printf("State: %s\n", state_dir.string().c_str());
  return 0;
}

// ---- set ----

fs::path board_dir_argument(const std::string& workdir) {
  return state_dir_of(fs::path(workdir));
}

Board load_or_throw(const fs::path& state_dir) {
  Board board;
  std::string error;
  if (!load_board(state_dir, board, error)) throw std::runtime_error(error);
  return board;
}

std::string printable(const std::string& text);

// ---- The BMC's configuration record: keys and values ----

std::string vlan_text(const Bytes& value) {
  const unsigned id = value[0] | (value[1] & 0x0F) << 8;
  if ((value[1] & 0x80) != 0) return std::to_string(id);
  return id == 0 ? "off" : "off:" + std::to_string(id);
}

std::string value_text(Form form, const Bytes& value) {
  switch (form) {
    case Form::kMac:
      return format_mac(
          {value[0], value[1], value[2], value[3], value[4], value[5]});
    case Form::kIpv4:
      return format_ipv4({value[0], value[1], value[2], value[3]});
    case Form::kText:
      return printable(text_of(value.data(), value.size()));
    case Form::kVlan:
      return vlan_text(value);
    case Form::kHex:
      break;
  }
  return hex_bytes(value, "");
}

Bytes need_value(Form form, std::size_t size, const std::string& text) {
  switch (form) {
    case Form::kMac: {
      const Mac mac = need_mac(text);
      return Bytes(mac.begin(), mac.end());
    }
    case Form::kIpv4: {
      const Ipv4 ip = need_ipv4(text);
      return Bytes(ip.begin(), ip.end());
    }
    case Form::kText: {
      Bytes bytes(size, 0x00);
      if (!put_text(bytes.data(), size, text)) {
        throw UsageError("\"" + text + "\" is longer than " +
                         std::to_string(size) + " characters");
      }
      return bytes;
    }
    case Form::kVlan: {
      const bool off = lower(text).rfind("off", 0) == 0;
      const std::string digits =
          off ? (text.size() > 4 ? text.substr(4) : "0") : text;
      const auto id = need_number("vlan", digits);
      if (id > 4095 || (!off && id == 0) ||
          (off && text.size() > 3 && text[3] != ':')) {
        throw UsageError("vlan=off, off:ID or an ID from 1 to 4095 expected");
      }
      return {static_cast<std::uint8_t>(id & 0xFF),
              static_cast<std::uint8_t>((id >> 8) | (off ? 0x00 : 0x80))};
    }
    case Form::kHex:
      break;
  }
  Bytes bytes = need_hex_bytes(text);
  if (bytes.size() != size) {
    throw UsageError("\"" + text + "\": " + std::to_string(size) +
                     " bytes expected");
  }
  return bytes;
}

// "user3-name" -> 3 and "name"; 0 when the key names no user.
std::uint8_t user_key(const std::string& key, std::string& field) {
  if (key.rfind("user", 0) != 0) return 0;
  const std::size_t dash = key.find('-');
  if (dash == std::string::npos) return 0;
  const auto id = parse_number(key.substr(4, dash - 4));
  if (!id || *id < 1 || *id > kUsers) return 0;
  field = key.substr(dash + 1);
  return static_cast<std::uint8_t>(*id);
}

// "pef-filter-3" with prefix "pef-filter-" -> 3; nullopt otherwise.
std::optional<unsigned long long> numbered(const std::string& key,
                                           const std::string& prefix,
                                           const std::string& suffix = "") {
  if (key.rfind(prefix, 0) != 0 ||
      key.size() <= prefix.size() + suffix.size() ||
      key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return parse_number(
      key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
}

template <std::size_t N>
void put_hex(std::array<std::uint8_t, N>& field, const std::string& value) {
  const Bytes bytes = need_value(Form::kHex, N, value);
  std::copy(bytes.begin(), bytes.end(), field.begin());
}

template <std::size_t N>
void put_text_field(std::array<std::uint8_t, N>& field,
                    const std::string& value) {
  const Bytes bytes = need_value(Form::kText, N, value);
  std::copy(bytes.begin(), bytes.end(), field.begin());
}

const std::vector<std::string> kLockWords = {"none", "locked", "unlocked"};

// Sets a key of the groups of bmc_groups.h; false when `key` is none of
// them. Alert string 0 is the running BMC's.
bool apply_group_setting(Board& board, BmcSettings& bmc, const std::string& key,
                         const std::string& value) {
  PefSettings& pef = bmc.pef;
  std::uint8_t* single = nullptr;
  if (key == "pef-control") single = &pef.control;
  if (key == "pef-action-control") single = &pef.action_control;
  if (key == "pef-startup-delay") single = &pef.startup_delay;
  if (key == "pef-alert-startup-delay") single = &pef.alert_startup_delay;
  if (key == "chassis-restore-policy") single = &bmc.chassis.restore_policy;
  if (key == "chassis-front-panel-disabled") {
    single = &bmc.chassis.front_panel_disabled;
  }
  if (single != nullptr) {
    *single = need_value(Form::kHex, 1, value)[0];
    return true;
  }
  const auto entry = [&key](const std::string& prefix, unsigned long long from,
                            unsigned long long to,
                            const std::string& suffix = "") {
    const auto n = numbered(key, prefix, suffix);
    if (n && (*n < from || *n > to)) throw UsageError(key + ": no such entry");
    return n;
  };
  if (const auto n = entry("pef-filter-", 1, kEventFilters)) {
    put_hex(pef.filters[*n], value);
  } else if (const auto p = entry("pef-policy-", 1, kAlertPolicies)) {
    put_hex(pef.policies[*p], value);
  } else if (const auto k = entry("pef-string-", 0, kAlertStrings, "-key")) {
    put_hex(*k == 0 ? board.running.pef_string0.key : pef.strings[*k].key,
            value);
  } else if (const auto t = entry("pef-string-", 0, kAlertStrings)) {
    put_text_field(
        *t == 0 ? board.running.pef_string0.text : pef.strings[*t].text, value);
  } else if (key == "chassis-boot-flags") {
    put_hex(bmc.chassis.boot_flags, value);
  } else if (const auto h = numbered(key, "sensor", "-hysteresis");
             h && *h <= 0xFF &&
             bmc_sensor_index(static_cast<std::uint8_t>(*h)) >= 0) {
    put_hex(bmc.sensors[static_cast<std::size_t>(
                            bmc_sensor_index(static_cast<std::uint8_t>(*h)))]
                .hysteresis,
            value);
  } else if (const auto l = numbered(key, "sensor", "-thresholds");
             l && *l <= 0xFF &&
             bmc_sensor_index(static_cast<std::uint8_t>(*l)) >= 0) {
    put_hex(bmc.sensors[static_cast<std::size_t>(
                            bmc_sensor_index(static_cast<std::uint8_t>(*l)))]
                .thresholds,
            value);
  } else if (key.rfind("sysinfo-", 0) == 0) {
    std::string name = key.substr(8);
    const bool encoding =
        name.size() > 9 && name.compare(name.size() - 9, 9, "-encoding") == 0;
    if (encoding) name.resize(name.size() - 9);
    const SystemInfoParameter* parameter =
        system_info_parameter_by_key(name.c_str());
    if (parameter == nullptr) return false;
    SystemInfoString& info = bmc.names.info[parameter->selector];
    if (encoding) {
      info.encoding = need_value(Form::kHex, 1, value)[0];
    } else {
      put_text_field(info.bytes, value);
      info.length = static_cast<std::uint8_t>(value.size());
    }
  } else if (key == "dcmi-asset-tag" || key == "dcmi-controller-id") {
    DcmiString& text =
        key == "dcmi-asset-tag" ? bmc.names.asset_tag : bmc.names.controller_id;
    put_text_field(text.bytes, value);
    text.length = static_cast<std::uint8_t>(value.size());
  } else if (key == "kg-key") {
    put_hex(bmc.kg.key, value);
  } else if (key == "kg-lock") {
    const auto at =
        std::find(kLockWords.begin(), kLockWords.end(), lower(value));
    if (at == kLockWords.end()) {
      throw UsageError("kg-lock=none, unlocked or locked expected");
    }
    bmc.kg.lock = static_cast<std::uint8_t>(at - kLockWords.begin());
  } else {
    return false;
  }
  return true;
}

// Sets a key of the BMC's configuration; false when `key` is none of them.
bool apply_bmc_setting(Board& board, const std::string& key,
                       const std::string& value) {
  BmcSettings bmc = read_bmc_settings(board.flash);
  std::string field;
  if (key == "bmc") {
    if (lower(value) == "factory") {
      bmc = BmcSettings{};
      board.running.pef_string0 = AlertString{};
    } else if (lower(value) == "distinctive") {
      bmc = distinctive_bmc_settings();
      board.running.pef_string0 = distinctive_volatile_string();
    } else {
      throw UsageError("bmc=factory or distinctive expected");
    }
  } else if (key.rfind("lan1-", 0) == 0) {
    std::string name = key.substr(5);
    std::optional<unsigned long long> set;
    const std::size_t dash = name.rfind('-');
    const LanParameter* p = lan_parameter_by_key(name);
    if (p == nullptr && dash != std::string::npos) {
      set = parse_number(name.substr(dash + 1));
      p = lan_parameter_by_key(name.substr(0, dash));
    }
    if (p == nullptr || p->per_set != set.has_value()) return false;
    if (!p->writable) throw UsageError(key + " is read-only on this board");
    if (set && *set > kDestinations) throw UsageError(key + ": no such set");
    const Bytes bytes = need_value(p->form, p->size, value);
    if (set) {
      bmc.lan_sets.at(p->selector).at(*set) = bytes;
    } else {
      bmc.lan.at(p->selector) = bytes;
    }
  } else if (key == "channel1-access" || key == "channel1-access-volatile") {
    const Bytes bytes = need_value(Form::kHex, 2, value);
    auto& target =
        key == "channel1-access" ? bmc.channel : board.running.channel_volatile;
    target = {bytes[0], bytes[1]};
  } else if (key.rfind("sol-", 0) == 0) {
    const SolParameter* p = sol_parameter_by_key(key.substr(4));
    if (p == nullptr) return false;
    if (!p->writable) throw UsageError(key + " is read-only on this board");
    const Bytes bytes = need_value(Form::kHex, p->size, value);
    if (p->selector == 0x06) {
      board.running.sol_rate_volatile = bytes[0];
    } else {
      bmc.sol.at(p->selector) = bytes;
    }
  } else if (const std::uint8_t id = user_key(key, field); id != 0) {
    User& user = bmc.users[id];
    if (field == "name") {
      if (id == 1) throw UsageError("user 1 has a fixed name");
      const Bytes bytes = need_value(Form::kText, kUserNameSize, value);
      std::copy(bytes.begin(), bytes.end(), user.name.begin());
    } else if (field == "enabled") {
      user.enabled = need_flag(key, value);
    } else if (field == "access") {
      user.access = need_value(Form::kHex, 1, value)[0];
    } else if (field == "password" || field == "password20") {
      const bool size20 = field == "password20";
      const Bytes bytes = need_value(Form::kText, size20 ? 20 : 16, value);
      user.password = {};
      std::copy(bytes.begin(), bytes.end(), user.password.begin());
      user.password20 = size20;
    } else {
      return false;
    }
  } else if (!apply_group_setting(board, bmc, key, value)) {
    return false;
  }
  write_bmc_settings(board.flash, bmc);
  return true;
}

void apply_setting(Board& board, std::string key, const std::string& value) {
  std::replace(key.begin(), key.end(), '_', '-');
  Config& c = board.config;
  if (key == "register") {
    c.register_value = need_register(value);
  } else if (key == "lan1") {
    c.lan1 = need_flag(key, value);
  } else if (key == "silent") {
    c.silent = need_count(key, value);
  } else if (key == "busy") {
    c.busy = need_count(key, value);
  } else if (key == "rollback") {
    c.rollback = need_flag(key, value);
  } else if (key == "users") {
    const unsigned long long n = need_number(key, value);
    if (n < 1 || n > kUsers) {
      throw UsageError("users: from 1 to " + std::to_string(kUsers) +
                       ", not \"" + value + "\"");
    }
    c.users = static_cast<int>(n);
  } else if (key == "flash-fail-after") {
    c.flash_fail_after = lower(value) == "off" || value == "-1"
                             ? -1
                             : static_cast<long long>(need_number(key, value));
  } else if (key == "busy-on") {
    const auto scope = parse_busy_scope(value);
    if (!scope) throw UsageError("busy-on=set, writes or all expected");
    c.busy_on = *scope;
  } else if (key == "mac-write") {
    const auto mode = parse_mac_write(value);
    if (!mode) throw UsageError("mac-write=unlock or commit expected");
    c.mac_write = *mode;
  } else if (key == "frubat") {
    const auto fault = parse_frubat(value);
    if (!fault) {
      throw UsageError("frubat=ok, nofile, fail, partial or fill expected");
    }
    c.frubat = *fault;
  } else if (key == "kill-on" || key == "answer-on") {
    if (value.find('\n') != std::string::npos) throw UsageError("one line");
    (key == "kill-on" ? c.kill_on : c.answer_on) = value;
  } else if (key == "kill-at" || key == "answer-at") {
    const int n = lower(value) == "off" ? 0 : need_count(key, value);
    if (n < 0) throw UsageError(key + " counts from 1 (0 or off: none)");
    (key == "kill-at" ? c.kill_at : c.answer_at) = n;
  } else if (key == "kill-when") {
    const auto when = parse_cut_when(value);
    if (!when) throw UsageError("kill-when=before, mid or after expected");
    c.kill_when = *when;
  } else if (key == "answer-with") {
    if (!valid_answer_with(value)) {
      throw UsageError(
          "answer-with=none, drop, short or a completion code expected");
    }
    c.answer_with = lower(value);
  } else if (key == "kg-read" || key == "dcmi" || key == "front-panel") {
    (key == "kg-read" ? c.kg_readable
                      : (key == "dcmi" ? c.dcmi : c.front_panel)) =
        need_flag(key, value);
  } else if (key == "restart") {
    if (lower(value) != "now") throw UsageError("restart=now expected");
    board.restart();
  } else if (key == "mac") {
    write_mac(board.flash, need_mac(value));
  } else if (key == "source") {
    write_lan_parameter(board.flash, 0x04, {need_source(value)});
  } else if (key == "ip" || key == "mask" || key == "gw") {
    const Ipv4 ip = need_ipv4(value);
    const std::uint8_t selector =
        key == "ip" ? 0x03 : (key == "mask" ? 0x06 : 0x0c);
    write_lan_parameter(board.flash, selector, Bytes(ip.begin(), ip.end()));
  } else if (key == "version") {
    if (!set_firmware_version(board.flash, need_version(value))) {
      throw UsageError("the flash holds no module to carry a version");
    }
  } else if (key == "fru-serial" || key == "fru-size") {
    const Bytes current = read_fru(board.flash);
    const std::string serial =
        key == "fru-serial" ? value : fru_serial(current).value_or("");
    const std::size_t size = key == "fru-size"
                                 ? need_number(key, value)
                                 : (current.empty() ? 256 : current.size());
    replace_fru(board.flash, fru_for(serial, size));
  } else if (key == "fru") {
    const Bytes fru = need_hex_bytes(value);
    if (!replace_fru(board.flash, fru)) throw UsageError("FRU too large");
  } else if (apply_bmc_setting(board, key, value)) {
  } else {
    throw UsageError("unknown key \"" + key + "\"");
  }
}

int set_command(const std::vector<std::string>& args) {
  if (args.size() < 4) throw UsageError("set DIR KEY=VALUE... expected");
  const fs::path state_dir = board_dir_argument(args[2]);
  Board board = load_or_throw(state_dir);
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      throw UsageError("KEY=VALUE expected, not \"" + args[i] + "\"");
    }
    apply_setting(board, args[i].substr(0, eq), args[i].substr(eq + 1));
  }
  std::string error;
  if (!save_board(state_dir, board, error)) throw std::runtime_error(error);
  append_history(state_dir,
                 "pelkin-board " + join_words(std::vector<std::string>(
                                       args.begin() + 2, args.end())));
  return 0;
}

// ---- show ----

std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

std::string crc_text(ByteView bytes) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x",
                static_cast<unsigned>(crc32(bytes.data(), bytes.size())));
  return text;
}

std::string source_name(std::uint8_t source) {
  switch (source) {
    case 0x01:
      return "static";
    case 0x02:
      return "DHCP";
    case 0x03:
      return "BIOS";
    case 0x04:
      return "other";
    default:
      return "unspecified";
  }
}

Ipv4 address_of(const Board& board, std::uint8_t selector) {
  const Bytes bytes = read_lan_parameter(board.flash, selector);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// A FRU text field as one printable line: bytes outside printable ASCII
// (a NUL among them) and the backslash as \xHH.
std::string printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The key of a LAN parameter as show --kv writes it: lan1_vlan.
std::string kv_key(const std::string& prefix, std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return prefix + name;
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& bytes) {
  return hex_bytes(Bytes(bytes.begin(), bytes.end()), "");
}

template <std::size_t N>
std::string text_field(const std::array<std::uint8_t, N>& bytes,
                       std::size_t length = N) {
  return printable(
      std::string(bytes.begin(), bytes.begin() + std::min(length, N)));
}

// The groups of bmc_groups.h, every field. K_g too: the board is a test
// fixture (the history never shows it).
std::string groups_kv(const Board& board, const BmcSettings& bmc) {
  std::ostringstream out;
  const PefSettings& pef = bmc.pef;
  out << "pef_control=" << hex_bytes({pef.control}, "") << "\n"
      << "pef_action_control=" << hex_bytes({pef.action_control}, "") << "\n"
      << "pef_startup_delay=" << hex_bytes({pef.startup_delay}, "") << "\n"
      << "pef_alert_startup_delay=" << hex_bytes({pef.alert_startup_delay}, "")
      << "\n";
  for (std::size_t i = 1; i <= kEventFilters; ++i) {
    out << "pef_filter_" << i << "=" << hex_of(pef.filters[i]) << "\n";
  }
  for (std::size_t i = 1; i <= kAlertPolicies; ++i) {
    out << "pef_policy_" << i << "=" << hex_of(pef.policies[i]) << "\n";
  }
  for (std::size_t i = 0; i <= kAlertStrings; ++i) {
    const AlertString& string =
        i == 0 ? board.running.pef_string0 : pef.strings[i];
    const std::string text = text_of(string.text.data(), string.text.size());
    out << "pef_string_" << i << "_key=" << hex_of(string.key) << "\n"
        << "pef_string_" << i << "=" << printable(text) << "\n";
  }
  const ChassisSettings& chassis = bmc.chassis;
  out << "chassis_restore_policy=" << hex_bytes({chassis.restore_policy}, "")
      << "\n"
      << "chassis_front_panel_disabled="
      << hex_bytes({chassis.front_panel_disabled}, "") << "\n"
      << "chassis_boot_flags=" << hex_of(chassis.boot_flags) << "\n";
  for (std::size_t i = 0; i < kSensorCount; ++i) {
    if (kSensorRecords[i].owner != kBmcAddress) continue;
    const std::string prefix =
        "sensor" + std::to_string(kSensorRecords[i].number) + "_";
    out << prefix << "thresholds=" << hex_of(bmc.sensors[i].thresholds) << "\n"
        << prefix << "hysteresis=" << hex_of(bmc.sensors[i].hysteresis) << "\n";
  }
  for (const SystemInfoParameter& p : kSystemInfoParameters) {
    const SystemInfoString& info = bmc.names.info[p.selector];
    out << kv_key("sysinfo_", p.key) << "="
        << text_field(info.bytes, info.length) << "\n"
        << kv_key("sysinfo_", p.key)
        << "_encoding=" << hex_bytes({info.encoding}, "") << "\n";
  }
  out << "dcmi_asset_tag="
      << text_field(bmc.names.asset_tag.bytes, bmc.names.asset_tag.length)
      << "\n"
      << "dcmi_controller_id="
      << text_field(bmc.names.controller_id.bytes,
                    bmc.names.controller_id.length)
      << "\n"
      << "kg_key=" << hex_of(bmc.kg.key) << "\n"
      << "kg_lock=" << kLockWords.at(bmc.kg.lock < 3 ? bmc.kg.lock : 0) << "\n";
  return out.str();
}

std::string bmc_kv(const Board& board) {
  const BmcSettings bmc = read_bmc_settings(board.flash);
  std::ostringstream out;
  for (const LanParameter& p : kLanParameters) {
    if (!p.per_set) {
      out << kv_key("lan1_", p.key) << "="
          << value_text(p.form, bmc.lan.at(p.selector)) << "\n";
      continue;
    }
    const auto& sets = bmc.lan_sets.at(p.selector);
    for (std::size_t set = 0; set < sets.size(); ++set) {
      out << kv_key("lan1_", p.key) << "_" << set << "="
          << value_text(p.form, sets[set]) << "\n";
    }
  }
  const auto& volatile_access = board.running.channel_volatile;
  out << "channel1_access=" << hex_bytes({bmc.channel[0], bmc.channel[1]}, "")
      << "\n"
      << "channel1_access_volatile="
      << hex_bytes({volatile_access[0], volatile_access[1]}, "") << "\n";
  for (const SolParameter& p : kSolParameters) {
    const Bytes value = p.selector == 0x06
                            ? Bytes{board.running.sol_rate_volatile}
                            : bmc.sol.at(p.selector);
    out << kv_key("sol_", p.key) << "=" << hex_bytes(value, "") << "\n";
  }
  for (std::uint8_t id = 1; id <= kUsers; ++id) {
    const User& user = bmc.users[id];
    const std::string prefix = "user" + std::to_string(id) + "_";
    out << prefix
        << "name=" << printable(text_of(user.name.data(), user.name.size()))
        << "\n"
        << prefix << "enabled=" << (user.enabled ? "yes" : "no") << "\n"
        << prefix << "access=" << hex_bytes({user.access}, "") << "\n"
        << prefix << "password="
        << printable(text_of(user.password.data(), user.password.size()))
        << "\n"
        << prefix << "password_size=" << (user.password20 ? 20 : 16) << "\n";
  }
  out << groups_kv(board, bmc);
  return out.str();
}

std::string show_kv(const Board& board) {
  const Flash& flash = board.flash;
  const auto module = first_module(flash);
  const Bytes fru = read_fru(flash);
  std::ostringstream out;
  out << "version=" << format_version(firmware_version(flash)) << "\n"
      << "version_word=" << hex32(version_word(flash)) << "\n"
      << "first_module=" << (module ? std::to_string(*module) : "none") << "\n"
      << "mac=" << format_mac(read_mac(flash)) << "\n"
      << "source=" << hex_bytes(read_lan_parameter(flash, 0x04), "") << "\n"
      << "ip=" << format_ipv4(address_of(board, 0x03)) << "\n"
      << "mask=" << format_ipv4(address_of(board, 0x06)) << "\n"
      << "gw=" << format_ipv4(address_of(board, 0x0c)) << "\n"
      << "settings_record=" << (has_settings_record(flash) ? "yes" : "no")
      << "\n"
      << "fru_size=" << fru.size() << "\n"
      << "fru_serial=" << printable(fru_serial(fru).value_or("")) << "\n"
      << "fru=" << hex_bytes(fru, "") << "\n"
      << "flash_size=" << flash.size() << "\n"
      << "flash_crc32=" << crc_text(flash) << "\n";
  out << bmc_kv(board);
  std::istringstream state(state_text(board));
  std::string line;
  while (std::getline(state, line)) {
    if (!line.empty() && line[0] != '#') out << line << "\n";
  }
  return out.str();
}

// The BMC's configuration, compactly.
std::string bmc_person(const Board& board) {
  const BmcSettings bmc = read_bmc_settings(board.flash);
  const auto& volatile_access = board.running.channel_volatile;
  std::ostringstream out;
  out << "  VLAN                " << vlan_text(bmc.lan.at(0x14))
      << ", priority " << static_cast<unsigned>(bmc.lan.at(0x15)[0]) << "\n"
      << "  community           " << value_text(Form::kText, bmc.lan.at(0x10))
      << "\n"
      << "  gateway MAC         " << value_text(Form::kMac, bmc.lan.at(0x0d))
      << ", backup gateway " << value_text(Form::kIpv4, bmc.lan.at(0x0e)) << " "
      << value_text(Form::kMac, bmc.lan.at(0x0f)) << "\n"
      << "  cipher privileges   " << hex_bytes(bmc.lan.at(0x18), "") << "\n"
      << "  channel access      "
      << hex_bytes({bmc.channel[0], bmc.channel[1]}, " ") << " (volatile "
      << hex_bytes({volatile_access[0], volatile_access[1]}, " ") << ")\n"
      << "  SOL                 "
      << (bmc.sol.at(0x01)[0] != 0 ? "enabled" : "disabled") << ", rate "
      << hex_bytes(bmc.sol.at(0x05), "") << "\n"
      << "  users               ";
  bool first = true;
  for (std::uint8_t id = 1; id <= kUsers; ++id) {
    const User& user = bmc.users[id];
    const std::string name = text_of(user.name.data(), user.name.size());
    if (name.empty() && !user.enabled) continue;
    out << (first ? "" : "\n                      ")
        << static_cast<unsigned>(id) << " " << printable(name) << " "
        << (user.enabled ? "enabled" : "disabled") << ", access "
        << hex_bytes({user.access}, "");
    first = false;
  }
  out << (first ? "none\n" : "\n");
  return out.str();
}

std::string count_words(int count, const char* unit) {
  if (count < 0) return "always";
  return std::to_string(count) + " " + unit;
}

std::string show_person(const Board& board, const fs::path& state_dir) {
  const Flash& flash = board.flash;
  const Config& c = board.config;
  const Running& r = board.running;
  const auto module = first_module(flash);
  const Bytes fru = read_fru(flash);
  const std::uint8_t source = read_lan_parameter(flash, 0x04)[0];
  const auto serial = fru_serial(fru);
  std::ostringstream out;
  out << "Simulated board in " << state_dir.string() << "\n"
      << "  firmware version    " << format_version(firmware_version(flash));
  if (module) {
    out << " (module at block " << *module << ", version word "
        << hex32(version_word(flash)) << ")\n";
  } else {
    out << " (no module in the flash)\n";
  }
  out << "  MAC address (LAN 1) " << format_mac(read_mac(flash)) << "\n"
      << "  LAN 1               " << (c.lan1 ? "present" : "missing") << "\n"
      << "  IP address source   " << hex_bytes({source}, "") << " ("
      << source_name(source) << ")\n"
      << "  IP address          " << format_ipv4(address_of(board, 0x03))
      << "\n"
      << "  subnet mask         " << format_ipv4(address_of(board, 0x06))
      << "\n"
      << "  default gateway     " << format_ipv4(address_of(board, 0x0c))
      << "\n"
      << "  FRU                 " << fru.size() << " bytes, ";
  if (serial) {
    out << "serial " << (serial->empty() ? "(empty)" : printable(*serial))
        << "\n";
  } else {
    out << (std::all_of(fru.begin(), fru.end(),
                        [](std::uint8_t b) { return b == 0; })
                ? "blank\n"
                : "no board info area\n");
  }
  out << bmc_person(board) << "  register 1e6e207c   "
      << hex32(c.register_value)
      << (direct_path_register(c.register_value) ? " (direct path)\n"
                                                 : " (IPMI path)\n")
      << "  flash               " << flash.size() << " bytes, crc32 "
      << crc_text(flash) << "\n"
      << "Faults\n"
      << "  silent after restart  "
      << (c.silent < 0 ? std::string("never answers again")
                       : count_words(c.silent, "requests"))
      << "\n"
      << "  busy after restart    " << count_words(c.busy, "requests") << " ("
      << busy_scope_word(c.busy_on) << ")\n"
      << "  MAC write             " << mac_write_word(c.mac_write) << "\n"
      << "  FRUBAT.EXE            " << frubat_word(c.frubat) << "\n"
      << "  power cut             "
      << (c.kill_at == 0
              ? std::string("none")
              : cut_when_word(c.kill_when) + " run " +
                    std::to_string(c.kill_at) + " of \"" + c.kill_on + "\"")
      << "\n"
      << "  replaced answer       "
      << (c.answer_at == 0
              ? std::string("none")
              : c.answer_with + " to request " + std::to_string(c.answer_at) +
                    " of \"" + c.answer_on + "\"")
      << "\n"
      << "  rollback              " << (c.rollback ? "on" : "off") << "\n"
      << "  socflash fails after  "
      << (c.flash_fail_after < 0
              ? std::string("never")
              : std::to_string(c.flash_fail_after) + " bytes")
      << "\n"
      << "BMC now\n"
      << "  answers               "
      << (r.silent_left == 0
              ? std::string("yes")
              : (r.silent_left < 0 ? std::string("never again")
                                   : "after " + std::to_string(r.silent_left) +
                                         " more requests"))
      << "\n"
      << "  busy for              "
      << (r.busy_left < 0 ? std::string("ever")
                          : std::to_string(r.busy_left) + " more requests")
      << "\n"
      << "  MAC unlocked          " << (r.mac_unlocked ? "yes" : "no") << "\n"
      << "  set in progress       " << (r.set_in_progress ? "yes" : "no");
  if (!r.staged.empty()) out << " (" << r.staged.size() << " staged writes)";
  out << "\n"
      << "  restarts " << r.restarts << ", flash writes " << r.flash_writes
      << "\n";
  return out.str();
}

int show_command(const std::vector<std::string>& args) {
  const Options o = parse_options(args, 2, {}, {"kv"});
  if (o.positional.size() > 1) throw UsageError("show [--kv] [DIR] expected");
  const fs::path state_dir = o.positional.empty()
                                 ? default_state_dir()
                                 : board_dir_argument(o.positional[0]);
  const Board board = load_or_throw(state_dir);
  const std::string text =
      o.flags.count("kv") != 0 ? show_kv(board) : show_person(board, state_dir);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// ---- flash-equals ----

int flash_equals_command(const std::vector<std::string>& args) {
  const Options o = parse_options(args, 2, {"from", "to"}, {});
  if (o.positional.size() != 2) {
    throw UsageError("flash-equals DIR FILE [--from N] [--to N] expected");
  }
  const Board board = load_or_throw(board_dir_argument(o.positional[0]));
  const auto data = read_whole_file(o.positional[1]);
  if (!data) throw std::runtime_error("cannot read " + o.positional[1]);
  const unsigned long long from =
      o.has("from") ? need_number("--from", o.at("from")) : 0;
  const unsigned long long to =
      o.has("to") ? need_number("--to", o.at("to")) : data->size();
  if (from > to || to > data->size() || to > board.flash.size()) {
    throw UsageError("range " + std::to_string(from) + ".." +
                     std::to_string(to) + " outside the file (" +
                     std::to_string(data->size()) + " bytes) or the flash (" +
                     std::to_string(board.flash.size()) + " bytes)");
  }
  for (unsigned long long i = from; i < to; ++i) {
    const auto file_byte = static_cast<std::uint8_t>((*data)[i]);
    if (board.flash[i] != file_byte) {
      std::printf("differs at 0x%llx: flash %02x, file %02x\n", i,
                  board.flash[i], file_byte);
      return 1;
    }
  }
  std::printf("equal over 0x%llx..0x%llx\n", from, to);
  return 0;
}

}  // namespace

int manage_main(const std::vector<std::string>& args) {
  try {
    const std::string command = args.size() > 1 ? args[1] : "";
    if (command == "init") return init_command(args);
    if (command == "image") return image_command(args);
    if (command == "set") return set_command(args);
    if (command == "show") return show_command(args);
    if (command == "flash-equals") return flash_equals_command(args);
    if (command == "help" || command == "--help" || command == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    throw UsageError(command.empty() ? "no command"
                                     : "unknown command \"" + command + "\"");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pelkin-board: %s\n\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelkin-board: %s\n", e.what());
    return 2;
  }
}

}  // namespace pelkin::sim
