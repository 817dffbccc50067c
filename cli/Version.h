// --version: the program's version and the media libraries it runs on.
#pragma once

#include <string>

// "reelsmith-cli 1.0", then "FFmpeg libraries in use:" and a line per
// library loaded, "  libavcodec 59.37.100" (the version of the file the
// dynamic linker mapped), or, when they cannot be loaded, why. False then.
bool VersionText(std::string& AText);
