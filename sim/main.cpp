// The simulated board: one program that answers as ipmitool, read.exe,
// socflash.exe and FRUBAT.EXE, chosen by the name it is started under, and
// as pelkin-board, the command that sets boards up and inspects them.
#include <cstdio>
#include <string>
#include <vector>

#include "standins.h"

namespace {

// "./socflash.exe" -> "socflash"; "IPMITOOL" -> "ipmitool".
std::string personality(const std::string& argv0) {
  const std::size_t slash = argv0.find_last_of("/\\");
  std::string name = pelkin::sim::lower(
      slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
  for (const char* extension : {".exe", ".com"}) {
    const std::string ext = extension;
    if (name.size() > ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      name.erase(name.size() - ext.size());
    }
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string name = personality(args.empty() ? "" : args[0]);
  if (name == "ipmitool") return pelkin::sim::ipmitool_main(args);
  if (name == "read") return pelkin::sim::read_main(args);
  if (name == "socflash") return pelkin::sim::socflash_main(args);
  if (name == "frubat") return pelkin::sim::frubat_main(args);
  if (name == "pelkin-board") return pelkin::sim::manage_main(args);
  std::fprintf(stderr,
               "%s: unknown program name; start this board as ipmitool, "
               "read.exe, socflash.exe, FRUBAT.EXE or pelkin-board\n",
               args.empty() ? "pelkin-board" : args[0].c_str());
  return 2;
}
