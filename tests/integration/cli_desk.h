// A desk for running sonavel-cli end to end on generated files.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "integration/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sonavel::testing {

// A folder with a copy of sonavel-cli (beside it: options.ini and the logs)
// and a music folder.
struct Desk {
    TempDir dir;
    std::filesystem::path program_folder = dir.path() / "program";
    std::filesystem::path program = portable_copy(SONAVEL_CLI, program_folder);
    std::filesystem::path music = dir.path() / "music";

    Desk() { std::filesystem::create_directories(music); }

    // `seconds` of pink noise at `amplitude`, stereo 44.1 kHz 16-bit.
    std::string song(const std::string& name, double seconds = 6, double amplitude = 0.2,
                     int seed = 1) const {
        const std::filesystem::path path = music / name;
        std::filesystem::create_directories(path.parent_path());
        make_audio({"-f", "lavfi", "-i",
                    "anoisesrc=color=pink:seed=" + std::to_string(seed) +
                        ":amplitude=" + std::to_string(amplitude) +
                        ":sample_rate=44100:duration=" + std::to_string(seconds),
                    "-ac", "2", "-c:a", "pcm_s16le"},
                   path.string());
        return path.string();
    }

    ProgramRun run(std::vector<std::string> arguments, bool with_ffmpeg = true) const {
        arguments.insert(arguments.begin(), program.string());
        if (with_ffmpeg) arguments.insert(arguments.end(), {"--ffmpeg", FFMPEG_DIR});
        return run_program(arguments);
    }

    std::string music_file(const std::string& name) const { return (music / name).string(); }
};

// The FFmpeg folder of these runs: the real programs, but ffmpeg's first call
// first runs `change` (a shell command), as another program might while the
// batch runs; the change is made before the first file's first pass, after
// the listing.
inline std::filesystem::path ffmpeg_that_first(const std::filesystem::path& folder,
                                               const std::string& change) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path done_once = folder / "changed";
    write_file(folder / "ffmpeg",
               "#!/bin/sh\n"
               "if [ ! -e '" +
                   done_once.string() +
                   "' ]; then\n"
                   "  : > '" +
                   done_once.string() + "'\n  " + change +
                   "\n"
                   "fi\n"
                   "exec '" +
                   FFMPEG + "' \"$@\"\n");
    std::filesystem::permissions(folder / "ffmpeg", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(FFPROBE, folder / "ffprobe");
    return folder;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The rows of a JSON report by input.
inline std::map<std::string, nlohmann::json> report_rows(const std::filesystem::path& report) {
    std::map<std::string, nlohmann::json> rows;
    const auto json = nlohmann::json::parse(read_file(report));
    for (const auto& row : json.at("files")) rows[row.at("input").get<std::string>()] = row;
    return rows;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace sonavel::testing
