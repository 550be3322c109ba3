// The names of the FFmpeg programs as the system runs them.
#pragma once

#include <string_view>

namespace sonavel::platform {

#ifdef _WIN32
inline constexpr std::string_view FFMPEG_PROGRAM_NAME = "ffmpeg.exe";
inline constexpr std::string_view FFPROBE_PROGRAM_NAME = "ffprobe.exe";
inline constexpr std::string_view FFPLAY_PROGRAM_NAME = "ffplay.exe";
#else
inline constexpr std::string_view FFMPEG_PROGRAM_NAME = "ffmpeg";
inline constexpr std::string_view FFPROBE_PROGRAM_NAME = "ffprobe";
inline constexpr std::string_view FFPLAY_PROGRAM_NAME = "ffplay";
#endif

}  // namespace sonavel::platform
