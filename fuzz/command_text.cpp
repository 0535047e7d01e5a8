// The command interpreter's reading of a command text: the 123-character
// limit, the trailing redirection, the words and the built-ins.
//
// Properties: a text over the limit runs nothing and leaves the directory
// as it was; a redirection is only ever the trailing " > NAME", and the
// command and the redirection give back the whole text; words hold no blank
// and keep every other character in order; "dir" lists into its redirection
// file and "del" deletes exactly the file it names, whatever the case of the
// letters, and nothing else.
#include "platform/command_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "check.h"
#include "common/limits.h"
#include "platform/files.h"
#include "platform/posix_platform.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

constexpr char kVictim[] = "Victim.TXT";

bool blank(char c) {
  return c == ' ' || c == '\t';
}

void check_split(const std::string& text, const pelkin::CommandText& parts) {
  if (!parts.target.empty()) {
    check(parts.command + " > " + parts.target == text,
          "command and redirection give back the text", shown(text));
    check(std::none_of(parts.target.begin(), parts.target.end(), blank),
          "the redirection target is one word", shown(parts.target));
  } else {
    check(parts.command == text, "without redirection the command is all",
          shown(text));
    const std::size_t at = text.rfind(" > ");
    if (at != std::string::npos) {
      const std::string rest = text.substr(at + 3);
      check(rest.empty() || std::any_of(rest.begin(), rest.end(), blank),
            "a trailing \" > NAME\" always redirects", shown(text));
    }
  }

  const std::vector<std::string> words = pelkin::split_words(parts.command);
  std::string kept;
  for (const char c : parts.command) {
    if (!blank(c)) kept += c;
  }
  std::string joined;
  for (const std::string& word : words) {
    check(!word.empty(), "no empty word");
    check(std::none_of(word.begin(), word.end(), blank), "no blank in a word",
          shown(word));
    joined += word;
  }
  check(joined == kept, "words keep every other character in order",
        shown(parts.command));
}

bool has_slash(const std::string& text) {
  return text.find('/') != std::string::npos;
}

// Runs the built-ins in the scratch directory, when the text names no other
// directory.
void check_builtins(const std::string& text, const pelkin::CommandText& parts) {
  const std::vector<std::string> words = pelkin::split_words(parts.command);
  if (words.empty() || has_slash(text)) return;
  const bool is_dir = pelkin::same_name_nocase(words[0], "dir");
  const bool is_del = pelkin::same_name_nocase(words[0], "del");
  if (!is_dir && !is_del) return;

  pelkin::fuzz::empty_scratch_directory();
  pelkin::fuzz::put_file(kVictim, "victim");
  pelkin::PosixPlatform platform;
  const int status = platform.run_command(text.c_str());
  const std::vector<std::string> after = pelkin::fuzz::scratch_entries();
  const bool victim_left =
      std::find(after.begin(), after.end(), kVictim) != after.end();

  const bool named =
      is_del && words.size() > 1 && pelkin::same_name_nocase(words[1], kVictim);
  if (status == -1) {
    // Only a redirection file that cannot be made stops a built-in.
    check(!parts.target.empty(), "a built-in runs", shown(text));
    check(victim_left, "a stopped built-in deletes nothing", shown(text));
    return;
  }
  if (is_del) {
    check(victim_left != named, "del deletes exactly the file it names",
          shown(text));
    if (named) check(status == 0, "del of a file succeeds", shown(text));
  } else {
    check(victim_left, "dir deletes nothing", shown(text));
    check(status == 0 || status == 1, "dir gives 0 or 1", shown(text));
  }
  // "del NAME > NAME" deletes its own redirection file.
  const bool target_deleted = is_del && words.size() > 1 &&
                              pelkin::same_name_nocase(parts.target, words[1]);
  if (!parts.target.empty() && !target_deleted) {
    const std::string name = pelkin::resolve_name(parts.target);
    std::FILE* out = std::fopen(name.c_str(), "r");
    check(out != nullptr, "the redirection file is there", shown(text));
    char head[16] = {};
    const std::size_t got = std::fread(head, 1, sizeof head - 1, out);
    std::fclose(out);
    if (is_dir) {
      check(std::string(head, got).rfind(" Directory of ", 0) == 0,
            "dir lists into its redirection file", shown(text));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  pelkin::fuzz::enter_scratch_directory();
  // The interpreter gets a C string: the text ends at the first zero byte.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));

  if (text.size() > pelkin::kCommandMax) {
    pelkin::fuzz::empty_scratch_directory();
    pelkin::PosixPlatform platform;
    check(platform.run_command(text.c_str()) == -1,
          "a text over 123 characters is refused", shown(text));
    check(pelkin::fuzz::scratch_entries().empty(),
          "a refused text creates nothing", shown(text));
    return 0;
  }
  const pelkin::CommandText parts = pelkin::split_redirection(text);
  check_split(text, parts);
  check_builtins(text, parts);
  return 0;
}
