// Texts both programs print for --version and in their --help, kept in one
// place so that the two programs and their manual pages say the same.
#pragma once

#include <string>
#include <string_view>

namespace sonavel::core {

// "<program> <version>", then the copyright and licence lines.
std::string version_text(std::string_view program);

// The "Files:" section: options.ini and the logs, and where they live.
std::string data_files_help();

// The extensions of the audio and video files a folder walk takes: ".wav .mp3 ...".
std::string accepted_extensions_text();

}  // namespace sonavel::core
