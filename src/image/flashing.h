// Programming the BMC's SPI flash from the image file, and clearing the MAC
// address by rewriting the area in front of the image's first module.
#pragma once

#include <cstdio>

#include "platform/platform.h"

namespace pelkin {

// The module scan: the block number (1 to 9) of the first 64 KiB block of
// `image` that starts with a module header ("$MODULE$" and the value 0x55AA
// at offset 62), or 0 when there is none.
int find_first_module(std::FILE* image);

// Opens the image file, runs the module scan over it and closes it again.
// 0 when there is no module or the file cannot be opened.
int find_first_module(Platform& sys, const char* imagefile);

// Flashes the whole image (`opt` "/a") or the image from its first module
// on (any other option) through socflash.exe. Returns the programmer's exit
// status: 0 for success, anything else for failure (-1: it could not be
// started; 1: no module to flash from). `*started`, when given, says
// whether the programmer was started and returned a status of its own: false
// when there was no module or the platform returned -1 (which a programmer
// ended at its time limit gets too; the platform reports that one).
int flash(Platform& sys, const char* imagefile, const char* opt,
          bool* started = nullptr);

// Writes the real name of an image that goes by its DOS short name into the
// open run log `log`; nothing for any other name.
void log_real_name(std::FILE* log, Platform& sys, const char* imagefile);

// Rewrites the flash in front of the image's first module, which clears the
// MAC address, then waits for the BMC to come back. Starts a new run log.
void clear_mac(Platform& sys, const char* imagefile);

}  // namespace pelkin
