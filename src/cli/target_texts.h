// What a run of sonavel-cli aims at, in words: the line that opens the run
// (target_line, declared with the options), and the defaults the help
// gives. The settings the window shares choose a run's target where the
// command line names none, so both say where it came from.
#pragma once

#include <string>

#include "audio/delivery_spec.h"
#include "cli/cli_options.h"

namespace sonavel::cli {

// What the help of each target option says of its default, "(default:
// ...)", where the settings choose `of_settings`.
struct TargetHelp {
    std::string spec, type, target, lufs, tp;
    std::string gain_lufs, gain_tp;  // a lossless gain's, which aims at a loudness
};
TargetHelp target_help(const audio::DeliverySpec& of_settings);

}  // namespace sonavel::cli
