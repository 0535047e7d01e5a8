#include "platform/command_text.h"

namespace pelkin {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Only " > NAME" at the very end, NAME one word, redirects; every other
// ">" is an ordinary character of the command.
CommandText split_redirection(std::string_view text) {
  const std::size_t at = text.rfind(" > ");
  if (at != std::string_view::npos) {
    const std::string_view name = text.substr(at + 3);
    if (!name.empty() && name.find_first_of(" \t") == std::string_view::npos) {
      return {std::string(text.substr(0, at)), std::string(name)};
    }
  }
  return {std::string(text), {}};
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace pelkin
