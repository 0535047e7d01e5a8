// The image discovery on hostile "dir" listings, and the match of the
// listed name against the files of the directory.
//
// Properties: the image name is a listed token of at most 9 characters that
// follows a line holding "Directory", a dot and the extension; discovery
// returns exactly when a file of that name exists (letter case aside);
// otherwise the run ends with 1, the run log holding only the extension's
// message and the screen the same.
#include <algorithm>
#include <cstring>
#include <string>

#include "check.h"
#include "common/capture.h"
#include "image/probe.h"
#include "platform/files.h"
#include "support/fake_platform.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;
using pelkin::testing::FakePlatform;
using pelkin::testing::ProcessEnded;

// The files the directory holds: images in several letter cases, and a
// name that is a listing word.
const char* const kFiles[] = {"ROM.IMA", "fw_2.05.ima", "Backup.Bin",
                              "Directory.ima", "update.BIN"};

bool exists_nocase(const std::string& name) {
  for (const char* file : kFiles) {
    if (pelkin::same_name_nocase(name, file)) return true;
  }
  return false;
}

void check_discovery(const std::string& listing, int bmcflag) {
  const std::string extension = bmcflag == 1 ? "bin" : "ima";
  pelkin::fuzz::empty_scratch_directory();
  for (const char* file : kFiles) pelkin::fuzz::put_file(file, "image");

  FakePlatform sys;
  sys.responder = [&](const std::string& command) {
    check(command == "dir *." + extension, "the listing command",
          shown(command));
    return pelkin::testing::Reply{listing, 0};
  };
  char imagefile[pelkin::kImageNameSize] = {};
  int ended = -1;
  try {
    pelkin::get_image_name(sys, bmcflag, imagefile);
  } catch (const ProcessEnded& end) {
    ended = end.code;
  }

  const std::size_t used = strnlen(imagefile, sizeof imagefile);
  check(used < sizeof imagefile, "the image name is terminated");
  const std::string name(imagefile, used);
  const std::string suffix = "." + extension;
  check(
      name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0,
      "the name ends in the extension", shown(name));
  const std::string base = name.substr(0, name.size() - suffix.size());
  check(base.size() <= pelkin::kTokenMax, "the base name is one slot",
        shown(base));
  if (!base.empty()) {
    const std::size_t heading = listing.find("Directory");
    check(heading != std::string::npos, "a name only after the heading",
          shown(listing));
    // A token, or the rest of one that a long heading line split.
    std::string after = listing.substr(heading);
    std::replace(after.begin(), after.end(), '\0', '?');
    const bool listed = after.find(base) != std::string::npos &&
                        pelkin::fuzz::tokens_of(base).size() == 1 &&
                        pelkin::fuzz::tokens_of(base)[0] == base;
    check(listed, "the base name is listed text without blanks", shown(base));
  }

  // A name with a slash is looked for in another directory, whose files
  // this harness does not know.
  if (base.find('/') != std::string::npos) return;
  if (ended == -1) {
    check(exists_nocase(name), "discovery returns only an existing file",
          shown(name));
  } else {
    check(ended == 1, "a missing image ends the run with 1");
    check(!exists_nocase(name), "an existing image is found", shown(name));
    check(pelkin::testing::read_file("update.log") ==
              "\n" + extension + " File Doesn't Exist!\n",
          "the run log holds only the message",
          shown(pelkin::testing::read_file("update.log")));
    check(sys.screen() == extension + " File Doesn't Exist!\n",
          "the screen shows the message", shown(sys.screen()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  pelkin::fuzz::enter_scratch_directory();
  const std::string listing(reinterpret_cast<const char*>(data), size);
  check_discovery(listing, 0);
  check_discovery(listing, 1);
  return 0;
}
