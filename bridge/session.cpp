#include "session.h"

#include <freeipmi/freeipmi.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelkin::bridge {
namespace {

// ipmitool's defaults for a message's timeout (seconds) and its retries,
// which the settings keep their meaning from.
constexpr unsigned kLanTimeoutDefault = 2;
constexpr unsigned kLanplusTimeoutDefault = 1;
constexpr unsigned kRetriesDefault = 4;
// Open Session asks for the administrator level by name, as ipmitool
// does: some BMCs (OpenIPMI's ipmi_sim among them) refuse libfreeipmi's
// default request for "the highest level the user has".
constexpr unsigned kOpenSessionWorkaround =
    IPMI_WORKAROUND_FLAGS_OUTOFBAND_2_0_OPEN_SESSION_PRIVILEGE;
// The largest IPMI response: command, completion code and data.
constexpr unsigned kResponseMax = 1024;

void wipe(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

unsigned setting_or(const std::string& value, unsigned fallback) {
  return value.empty() ? fallback : static_cast<unsigned>(std::stoul(value));
}

std::string ctx_error(ipmi_ctx_t ctx) {
  const char* message = ::ipmi_ctx_errormsg(ctx);
  return message != nullptr ? message : "unknown error";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool read_secret_file(const std::string& path, std::size_t max,
                      std::string& secret, std::string& why) {
  const int fd = open_password_file(path, why);
  if (fd < 0) return false;
  std::string text;
  char buffer[256];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > 4096) break;
  }
  ::explicit_bzero(buffer, sizeof buffer);
  ::close(fd);
  const std::size_t end = text.find('\n');
  secret.assign(text, 0, end == std::string::npos ? text.size() : end);
  wipe(text);
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (ok && secret.size() > max) {
    why = "the first line of " + path + " is longer than " +
          std::to_string(max) + " bytes";
    ok = false;
  }
  if (!ok) wipe(secret);
  return ok;
}

bool decode_kg(const std::string& text, std::vector<std::uint8_t>& kg,
               std::string& why) {
  kg.clear();
  if (text.rfind("0x", 0) != 0 && text.rfind("0X", 0) != 0) {
    kg.assign(text.begin(), text.end());
    return true;
  }
  const std::size_t digits = text.size() - 2;
  if (digits == 0 || digits % 2 != 0 || digits > 2 * IPMI_MAX_K_G_LENGTH) {
    why = "K_g in hexadecimal needs an even count of up to 40 digits";
    return false;
  }
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      why = "K_g in hexadecimal holds a character that is no digit";
      wipe(kg);
      return false;
    }
    kg.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

bool cipher_suite_records(const Settings& settings,
                          std::vector<std::uint8_t>& records,
                          std::string& why) {
  // Get Channel Cipher Suites: App, command 54; this channel (0E), the
  // IPMI payload (00), list by suite (80) and the index of 16 bytes.
  constexpr std::uint8_t kNetfnApp = 0x06;
  constexpr std::uint8_t kGetChannelCipherSuites = 0x54;
  constexpr unsigned kIndexMax = 0x3F;
  records.clear();
  ipmi_ctx_t ctx = ::ipmi_ctx_create();
  if (ctx == nullptr) {
    why = "cannot make an IPMI context (out of memory)";
    return false;
  }
  const unsigned timeout_ms =
      1000 * setting_or(settings.timeout, kLanplusTimeoutDefault);
  const unsigned session_ms =
      timeout_ms * (setting_or(settings.retries, kRetriesDefault) + 1);
  const std::string host = settings.port.empty()
                               ? settings.host
                               : settings.host + ":" + settings.port;
  bool ok = ::ipmi_ctx_open_outofband(ctx, host.c_str(), nullptr, nullptr,
                                      IPMI_AUTHENTICATION_TYPE_NONE,
                                      IPMI_PRIVILEGE_LEVEL_USER, session_ms,
                                      timeout_ms, IPMI_WORKAROUND_FLAGS_DEFAULT,
                                      IPMI_FLAGS_NOSESSION) == 0;
  for (unsigned index = 0; ok && index <= kIndexMax; ++index) {
    const std::uint8_t message[] = {kGetChannelCipherSuites, 0x0E, 0x00,
                                    static_cast<std::uint8_t>(0x80 | index)};
    std::uint8_t response[64];
    const int got = ::ipmi_cmd_raw(ctx, 0, kNetfnApp, message, sizeof message,
                                   response, sizeof response);
    if (got < 3 || response[1] != 0) {
      ok = false;
      break;
    }
    // Command, completion code, channel, then up to 16 bytes of records.
    records.insert(records.end(), response + 3, response + got);
    if (got - 3 < 16) break;
  }
  if (!ok) why = "no answer to Get Channel Cipher Suites: " + ctx_error(ctx);
  ::ipmi_ctx_close(ctx);
  ::ipmi_ctx_destroy(ctx);
  return ok && !records.empty();
}

Session::~Session() {
  close();
}

bool Session::open(const Settings& settings, std::string& why) {
  close();
  ipmi_ctx_t ctx = ::ipmi_ctx_create();
  if (ctx == nullptr) {
    why = "cannot make an IPMI context (out of memory)";
    return false;
  }
  over_lan_ = settings.over_lan();
  int result = -1;
  if (!over_lan_) {
    result = ::ipmi_ctx_open_inband(ctx, IPMI_DEVICE_OPENIPMI, 0, 0, 0, nullptr,
                                    0, IPMI_FLAGS_DEFAULT);
  } else {
    const bool v2 = settings.interface == "lanplus";
    std::string password;
    std::string kg_text;
    std::vector<std::uint8_t> kg;
    if (!read_secret_file(
            settings.password_file,
            v2 ? IPMI_2_0_MAX_PASSWORD_LENGTH : IPMI_1_5_MAX_PASSWORD_LENGTH,
            password, why)) {
      ::ipmi_ctx_destroy(ctx);
      return false;
    }
    if (!settings.kg_file.empty() &&
        (!read_secret_file(settings.kg_file, 2 + 2 * IPMI_MAX_K_G_LENGTH,
                           kg_text, why) ||
         !decode_kg(kg_text, kg, why) || kg.size() > IPMI_MAX_K_G_LENGTH)) {
      if (why.empty()) why = "K_g is longer than 20 bytes";
      wipe(password);
      wipe(kg_text);
      wipe(kg);
      ::ipmi_ctx_destroy(ctx);
      return false;
    }
    wipe(kg_text);
    const unsigned timeout_ms =
        1000 * setting_or(settings.timeout,
                          v2 ? kLanplusTimeoutDefault : kLanTimeoutDefault);
    const unsigned session_ms =
        timeout_ms * (setting_or(settings.retries, kRetriesDefault) + 1);
    const std::string host = settings.port.empty()
                                 ? settings.host
                                 : settings.host + ":" + settings.port;
    const char* user = settings.user.empty() ? nullptr : settings.user.c_str();
    if (v2) {
      result = ::ipmi_ctx_open_outofband_2_0(
          ctx, host.c_str(), user, password.c_str(),
          kg.empty() ? nullptr : kg.data(), static_cast<unsigned>(kg.size()),
          IPMI_PRIVILEGE_LEVEL_ADMIN,
          static_cast<std::uint8_t>(setting_or(settings.cipher, 3)), session_ms,
          timeout_ms, kOpenSessionWorkaround, IPMI_FLAGS_DEFAULT);
    } else {
      result = ::ipmi_ctx_open_outofband(
          ctx, host.c_str(), user, password.c_str(),
          IPMI_AUTHENTICATION_TYPE_MD5, IPMI_PRIVILEGE_LEVEL_ADMIN, session_ms,
          timeout_ms, IPMI_WORKAROUND_FLAGS_DEFAULT, IPMI_FLAGS_DEFAULT);
    }
    wipe(password);
    wipe(kg);
  }
  if (result < 0) {
    why = over_lan_ ? "no session with " + settings.host + ": " + ctx_error(ctx)
                    : "cannot open the kernel's IPMI device: " + ctx_error(ctx);
    ::ipmi_ctx_destroy(ctx);
    return false;
  }
  ctx_ = ctx;
  return true;
}

Reply Session::send(const Request& request,
                    const std::vector<std::uint8_t>& secret) {
  Reply reply;
  if (ctx_ == nullptr) {
    reply.why = "no session";
    return reply;
  }
  std::vector<std::uint8_t> message;
  message.reserve(1 + request.data.size() + secret.size());
  message.push_back(request.command);
  message.insert(message.end(), request.data.begin(), request.data.end());
  message.insert(message.end(), secret.begin(), secret.end());
  std::uint8_t response[kResponseMax];
  const int got = ::ipmi_cmd_raw(
      ctx_, static_cast<std::uint8_t>(request.lun()),
      static_cast<std::uint8_t>(request.netfn()), message.data(),
      static_cast<unsigned>(message.size()), response, sizeof response);
  wipe(message);
  if (got < 0) {
    reply.why = ctx_error(ctx_);
    if (over_lan_) abandon();
    return reply;
  }
  if (got < 2 || response[0] != request.command) {
    reply.why = "a response too short or for another command";
    return reply;
  }
  reply.answered = true;
  reply.completion = response[1];
  reply.data.assign(response + 2, response + got);
  return reply;
}

void Session::close() {
  if (ctx_ == nullptr) return;
  ::ipmi_ctx_close(ctx_);
  ::ipmi_ctx_destroy(ctx_);
  ctx_ = nullptr;
}

void Session::abandon() {
  // Nothing is sent, nothing freed: the context's memory and socket go
  // with the process (a keeper's lost sessions are few). Kept where a leak
  // checker still finds it at the end, past the static destructors.
  static auto* abandoned = new std::vector<ipmi_ctx_t>;
  if (ctx_ != nullptr) abandoned->push_back(ctx_);
  ctx_ = nullptr;
}

}  // namespace pelkin::bridge
