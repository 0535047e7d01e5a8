#include "support/fake_platform.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/limits.h"
#include "platform/files.h"

namespace pelkin::testing {

namespace {

// Splits " > NAME" off the end of a command text.
std::string split_redirection(std::string& text) {
  const std::size_t at = text.rfind(" > ");
  if (at == std::string::npos) return {};
  std::string name = text.substr(at + 3);
  if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
    return {};
  }
  text.erase(at);
  return name;
}

}  // namespace

int FakePlatform::run_command(const char* text) {
  events.push_back(std::string("run ") + text);
  std::string command = text;
  if (command.size() > kCommandMax) return -1;  // refused, as DOS does
  const std::string target = split_redirection(command);

  if (command.rfind("del ", 0) == 0) {
    return remove_file_nocase(command.substr(4).c_str()) ? 0 : 1;
  }
  const Reply reply = responder ? responder(command) : Reply{};
  if (!target.empty() && reply.output) {
    testing::write_file(resolve_name(target), *reply.output);
  } else if (!target.empty()) {
    remove_file_nocase(target.c_str());
  } else if (reply.output) {
    events.push_back("print " + *reply.output);
  }
  return reply.status;
}

int FakePlatform::run_command_with_input(const char* text,
                                         const std::string& input) {
  inputs.push_back(input);
  return run_command(text);
}

int FakePlatform::run_command_for_output(const char* text,
                                         std::string& output) {
  events.push_back(std::string("run ") + text);
  output.clear();
  std::string command = text;
  if (command.size() > kCommandMax) return -1;
  if (!split_redirection(command).empty()) return -1;
  const Reply reply = responder ? responder(command) : Reply{};
  if (reply.output) output = *reply.output;
  return reply.status;
}

bool FakePlatform::write_private_file(const char* name,
                                      const std::string& text) {
  for (const std::string& refused : unwritable) {
    if (same_name_nocase(refused, name)) return false;
  }
  return write_whole_file(name, text, true);
}

std::FILE* FakePlatform::open_private_file(const char* name, const char** why) {
  events.push_back(std::string("private ") + (name != nullptr ? name : ""));
  return open_private_nocase(name, why);
}

void FakePlatform::hold_secrets() {
  events.emplace_back("secrets");
}

void FakePlatform::report_event(const char* message, bool failure) {
  if (RunEvents* handler = Platform::events()) {
    handler->report(message, failure);
  }
}

bool FakePlatform::write_file(const char* name, const std::string& text) {
  for (const std::string& refused : unwritable) {
    if (same_name_nocase(refused, name)) return false;
  }
  return write_whole_file(name, text);
}

int FakePlatform::start_child(const char* program,
                              const std::vector<std::string>& args) {
  std::string event = std::string("child ") + program;
  for (const std::string& arg : args) event += " [" + arg + "]";
  events.push_back(event);
  return child ? child(program, args) : -1;
}

void FakePlatform::sleep_seconds(unsigned seconds) {
  events.push_back("sleep " + std::to_string(seconds));
}

void FakePlatform::end_process(int code) {
  events.push_back("end " + std::to_string(code));
  throw ProcessEnded{code};
}

void FakePlatform::print(const char* text) {
  events.push_back(std::string("print ") + text);
}

void FakePlatform::progress(const char* what) {
  progress_lines.emplace_back(what);
}

std::FILE* FakePlatform::open_file(const char* name, const char* mode) {
  return open_file_nocase(name, mode);
}

std::string FakePlatform::long_name(const char* name) {
  return long_name_of(name);
}

bool FakePlatform::replace_file(const char* from, const char* to) {
  return std::rename(resolve_name(from).c_str(), to) == 0;
}

int FakePlatform::fresh_file(const char* name) {
  return make_fresh_file(name);
}

std::vector<std::string> FakePlatform::names_nocase(const char* name) {
  return pelkin::names_nocase(name);
}

std::string FakePlatform::local_time() {
  return "2026-12-17 10:00:00";
}

std::vector<std::string> FakePlatform::events_of(
    const std::vector<std::string>& kinds) const {
  std::vector<std::string> out;
  for (const std::string& event : events) {
    for (const std::string& kind : kinds) {
      if (event.rfind(kind + " ", 0) == 0) {
        out.push_back(event);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> FakePlatform::commands() const {
  std::vector<std::string> out;
  for (const std::string& event : events_of({"run"})) {
    out.push_back(event.substr(4));
  }
  return out;
}

std::vector<unsigned> FakePlatform::sleeps() const {
  std::vector<unsigned> out;
  for (const std::string& event : events_of({"sleep"})) {
    out.push_back(static_cast<unsigned>(std::stoul(event.substr(6))));
  }
  return out;
}

unsigned FakePlatform::total_sleep() const {
  unsigned total = 0;
  for (unsigned s : sleeps()) total += s;
  return total;
}

std::string FakePlatform::screen() const {
  std::string out;
  for (const std::string& event : events_of({"print"})) {
    out += event.substr(6);
  }
  return out;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool file_exists(const std::string& name) {
  return std::filesystem::exists(name);
}

void write_file(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << contents;
}

ScratchDirectory::ScratchDirectory()
    : previous_(std::filesystem::current_path().string()) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelkin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pelkin::testing
