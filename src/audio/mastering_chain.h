#pragma once

#include <string>
#include <string_view>

#include "core/constants.h"

namespace sonavel::audio {

// The filter chain ("acompressor=...,asoftclip=...") of an internal mastering
// preset name, or the empty text for "Transparent", a disabled preset or a
// name that is not in the table (exact, case-sensitive lookup). The chain has
// no blanks, so it travels as one command argument.
std::string build_mastering_filter_chain(std::string_view preset_name);
std::string build_mastering_filter_chain(std::string_view preset_name,
                                         const constants::PresetTable& presets);

}  // namespace sonavel::audio
