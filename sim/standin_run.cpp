// The frame every stand-in run shares: load the board, act, print, save;
// and the power cut, which kills the program that started the stand-in.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "standins.h"

namespace pelkin::sim {

namespace {

std::string last_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

// The power goes: the caller (the tool that started this stand-in) dies at
// once, with no chance to clean up.
void cut_power() {
  const pid_t caller = ::getppid();
  if (caller > 1) ::kill(caller, SIGKILL);
}

}  // namespace

int run_on_board(const std::string& name, const std::string& request,
                 const std::function<Outcome(Board&)>& act) {
  const std::filesystem::path dir = default_state_dir();
  Board board;
  std::string error;
  if (!load_board(dir, board, error)) {
    std::printf("Error: %s (run \"pelkin-board init DIR\" first, or set %s)\n",
                error.c_str(), kBoardDirVariable);
    return 3;
  }
  const std::string text = name + (request.empty() ? "" : " ") + request;
  const std::optional<CutWhen> cut = take_power_cut(board, text);
  if (cut && (*cut == CutWhen::kBefore ||
              (*cut == CutWhen::kMid && name != "socflash"))) {
    if (!save_board(dir, board, error)) {
      std::printf("Error: board state not saved: %s\n", error.c_str());
      return 3;
    }
    append_history(dir, text + " => power cut before it was carried out");
    cut_power();
    return 1;
  }
  board.power_cut_mid = cut == CutWhen::kMid;
  const Outcome outcome = act(board);
  std::fputs(outcome.output.c_str(), stdout);
  std::fflush(stdout);
  if (!save_board(dir, board, error)) {
    std::printf("Error: board state not saved: %s\n", error.c_str());
    return 3;
  }
  const std::string shown =
      outcome.recorded.empty() ? last_line(outcome.output) : outcome.recorded;
  append_history(dir, text + " => " + shown + " [exit " +
                          std::to_string(outcome.status) + "]" +
                          (cut ? " power cut" : ""));
  if (cut) cut_power();
  return outcome.status;
}

}  // namespace pelkin::sim
