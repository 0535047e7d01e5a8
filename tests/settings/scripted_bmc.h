// A scripted BMC for the settings tests: answers ipmitool requests by their
// text and counts how often each was asked.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace pelkin::testing {

// An ipmitool answer: token 1 "20", two tokens the tool ignores, the
// completion code as token 4, then the data tokens.
inline std::string ipmi_answer(const std::string& code,
                               const std::string& data = "") {
  return "20 34 02 " + code + (data.empty() ? "" : " " + data) + "\n";
}

class ScriptedBmc {
 public:
  // The answers that `request` gets in turn; the last one repeats.
  void on(const std::string& request, std::vector<std::string> answers) {
    script_[request] = std::move(answers);
  }
  // The answer of every request without a script.
  std::string otherwise = ipmi_answer("00");

  // How often `request` was run.
  int times(const std::string& request) const {
    const auto it = asked_.find(request);
    return it == asked_.end() ? 0 : it->second;
  }

  Reply operator()(const std::string& command) {
    const int turn = asked_[command]++;
    const auto it = script_.find(command);
    if (it == script_.end() || it->second.empty()) return Reply{otherwise};
    const std::vector<std::string>& answers = it->second;
    const std::size_t at =
        std::min(static_cast<std::size_t>(turn), answers.size() - 1);
    return Reply{answers[at]};
  }

 private:
  std::map<std::string, std::vector<std::string>> script_;
  std::map<std::string, int> asked_;
};

}  // namespace pelkin::testing
