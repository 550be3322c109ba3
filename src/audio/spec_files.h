// A user's own delivery specifications: INI-like text files in the folder
// "specifications" of the user's data folder, listed after the built-in
// ones. One section a specification:
//
//   # comments start with # or ;
//   [my-network]                 the short name: letters, digits, "-", "_", "."
//   title = My network's podcasts
//   type = loudness              loudness, rms or peak (default loudness)
//   target = -16                 LUFS, or dBFS for rms and peak
//   tolerance = 1                or "tolerance below" and "tolerance above"
//   ceiling = -1                 dBTP, or dBFS with "ceiling peak = sample"
//   ceiling peak = true          true or sample (default true)
//   max short-term = -10         LUFS
//   max momentary = -8           LUFS
//   loudness range = 4 to 18     LU; or "min loudness range", "max loudness range"
//   dual mono = yes              yes or no (default no)
//   max noise floor = -60        dBFS
//   format = MP3                 one of the output formats
//   sample rate = 44100          Hz
//   bitrate = 192                kbit/s
//   channels = 1
//
// Keys are read without regard to case and blanks. A section with a fault
// is left out and the fault reported with its file and line; the others
// load.
#pragma once

#include <string>
#include <vector>

#include "audio/delivery_spec.h"

namespace sonavel::audio {

inline constexpr std::string_view SPEC_FOLDER_NAME = "specifications";
inline constexpr std::string_view SPEC_FILE_EXTENSION = ".ini";

struct SpecFileResult {
    std::vector<DeliverySpec> specs;
    // "podcasts.ini:7: \"bogus\" is not a number (target)"
    std::vector<std::string> problems;
};

// The specifications of one file's text; `file_name` names it in problems.
// A name already in `taken` (a built-in's, or an earlier file's) is a fault.
SpecFileResult read_spec_text(const std::string& text, const std::string& file_name,
                              const std::vector<DeliverySpec>& taken);

// Every *.ini file of `folder`, in name order; a missing folder holds none.
SpecFileResult read_spec_folder(const std::string& folder, const std::vector<DeliverySpec>& taken);

// The built-in specifications followed by the user's from `data_folder`
// (its "specifications" folder); "" for none.
SpecFileResult all_specs(const std::string& data_folder);

}  // namespace sonavel::audio
