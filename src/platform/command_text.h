// How the command interpreter splits a command text: the redirection off
// its end, then the rest into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

// A command text split into the command and its redirection target.
struct CommandText {
  std::string command;
  std::string target;  // empty: no redirection
};

// Only " > NAME" at the very end, NAME one word, redirects; every other
// ">" is an ordinary character of the command.
CommandText split_redirection(std::string_view text);

// The words of a command, split on blanks and tabs.
std::vector<std::string> split_words(std::string_view text);

}  // namespace pelkin
