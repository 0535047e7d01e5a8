// Stands in for the flash programmer: appends its exact argument list, one
// "[arg]" each and a line end per run, to "../programmer-argv.txt", then
// becomes the simulated board's programmer with the same argument list.
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (std::FILE* record = std::fopen("../programmer-argv.txt", "a")) {
    for (int i = 0; i < argc; ++i) std::fprintf(record, "[%s]", argv[i]);
    std::fputc('\n', record);
    std::fclose(record);
  }
  ::execv(PELKIN_BOARD_BIN, argv);
  std::perror("argv recorder: " PELKIN_BOARD_BIN);
  return 127;
}
