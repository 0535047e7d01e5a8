// The controller probe that chooses the direct path, and the discovery of
// the firmware image in the current directory.
#pragma once

#include "common/limits.h"
#include "platform/platform.h"

namespace pelkin {

// Reads the controller register at 1e6e207c through read.exe. Returns 1
// when its value is 2010003 or 2010103 (the direct path), else 0.
int checkBMC(Platform& sys);

// Finds the image file through a "dir" listing: extension "bin" when
// `bmcflag` is 1, else "ima". On return `imagefile` holds the listed base
// name, a dot and the extension. Ends the run with exit code 1 when no such
// file can be opened.
void get_image_name(Platform& sys, int bmcflag,
                    char (&imagefile)[kImageNameSize]);

}  // namespace pelkin
