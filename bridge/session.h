// One way to the BMC through libfreeipmi: in-band through the kernel's IPMI
// driver, or an IPMI 2.0 (lanplus) or 1.5 (lan) session over the LAN, as
// the settings say. The password and K_g are read from their files when
// the session opens and wiped from the bridge's own memory right after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "form.h"
#include "settings.h"

struct ipmi_ctx;

namespace pelkin::bridge {

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the way to the BMC. False with the reason when it cannot be
  // opened (no driver, no session, a refused password file).
  bool open(const Settings& settings, std::string& why);
  bool is_open() const { return ctx_ != nullptr; }

  // Sends `request` with `secret` appended to its data. A reply that is no
  // answer over the LAN leaves the session closed: the BMC may have
  // restarted and forgotten it.
  Reply send(const Request& request, const std::vector<std::uint8_t>& secret);

  // Closes the session on the BMC (Close Session) and forgets it.
  void close();
  // Forgets the session without a word to the BMC: another process (the
  // keeper) goes on with it, or the BMC no longer knows it anyway.
  void abandon();

 private:
  ipmi_ctx* ctx_ = nullptr;
  bool over_lan_ = false;
};

// Asks the BMC over the LAN, without a session, for the cipher suites of
// the channel it is reached through (Get Channel Cipher Suites, records
// listed by suite). False with the reason when it does not answer.
bool cipher_suite_records(const Settings& settings,
                          std::vector<std::uint8_t>& records, std::string& why);

// Reads the first line of a secret file (the password file, the K_g file)
// after open_password_file's checks: at most `max` bytes, its line end
// removed. False with the reason otherwise.
bool read_secret_file(const std::string& path, std::size_t max,
                      std::string& secret, std::string& why);

// K_g as a file gives it: text, or "0x" and up to 40 hexadecimal digits.
bool decode_kg(const std::string& text, std::vector<std::uint8_t>& kg,
               std::string& why);

}  // namespace pelkin::bridge
