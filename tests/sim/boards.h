// Boards for the tests of the BMC's configuration: one as the image leaves
// it, one with the distinctive configuration, and one request's answer.
#pragma once

#include <string>

#include "bmc_groups.h"
#include "bmc_settings.h"
#include "board.h"
#include "image.h"
#include "standins.h"

namespace pelkin::sim::fixtures {

// A board of four blocks holding the image's configuration.
inline Board factory_board() {
  ImageRecipe recipe;
  recipe.size = 4 * kBlockSize;
  recipe.version = {1, 0};
  Board board;
  board.flash = build_image(recipe);
  board.load_volatile();
  return board;
}

// As factory_board, with the distinctive configuration, the volatile
// alert string included.
inline Board distinctive_board() {
  Board board = factory_board();
  write_bmc_settings(board.flash, distinctive_bmc_settings());
  board.load_volatile();
  board.running.pef_string0 = distinctive_volatile_string();
  return board;
}

// The answer line of one ipmitool request, without its line end.
inline std::string ask(Board& board, const std::string& request,
                       const Bytes& secret = {}) {
  std::string line = ipmitool_request(board, request, secret).output;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace pelkin::sim::fixtures
