// A desk for running sonavel-cli end to end on generated files.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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
    // The members below are initialized in the order they are declared, each from the ones above
    // it: reordering them would read a path before it is constructed.
    TempDir dir;
    std::filesystem::path program_folder = dir.path() / "program";
    std::filesystem::path program = portable_copy(SONAVEL_CLI, program_folder);
    std::filesystem::path music = dir.path() / "music";

    // Made at once so that tests can write straight to music_file() paths.
    Desk() { std::filesystem::create_directories(music); }

    // `seconds` of pink noise at `amplitude`, stereo 44.1 kHz 16-bit.
    std::string song(const std::string& name, double seconds = 6, double amplitude = 0.2,
                     int seed = 1) const {
        const std::filesystem::path path = music / name;
        // The name may hold subfolders, as in "disc 2/b.wav", and ffmpeg does not make the folders
        // of its output.
        std::filesystem::create_directories(path.parent_path());
        make_audio({"-f", "lavfi", "-i",
                    "anoisesrc=color=pink:seed=" + std::to_string(seed) +
                        ":amplitude=" + std::to_string(amplitude) +
                        ":sample_rate=44100:duration=" + std::to_string(seconds),
                    "-ac", "2", "-c:a", "pcm_s16le"},
                   path.string());
        return path.string();
    }

    // With `with_ffmpeg` false the caller passes its own --ffmpeg or lets options.ini decide.
    ProgramRun run(std::vector<std::string> arguments, bool with_ffmpeg = true) const {
        arguments.insert(arguments.begin(), program.string());
        if (with_ffmpeg) arguments.insert(arguments.end(), {"--ffmpeg", FFMPEG_DIR});
        return run_program(arguments);
    }

    // Only builds the path; nothing is created.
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

// A fault met by a command that changes a file where it is: a small disk
// (`disk_kilobytes`; 0: an ordinary folder), read-only after the file is
// put on it when asked, or `change` (a shell command) made to "$F", the
// file, as ffmpeg first starts.
struct InPlaceFault {
    const char* what;
    int disk_kilobytes;
    bool read_only;
    const char* change;
    const char* reason;  // what the file's failed row says
};

// Runs `command_for(file)` on a copy of `source` meeting `fault`: the file
// fails with the fault's reason and stays as it was (or as the change left
// it), and nothing is left beside it. False where no small disk can be
// mounted (the test wants root on Linux).
inline bool expect_fault_leaves_the_file(
    const Desk& desk, const InPlaceFault& fault, const std::string& source,
    const std::function<std::vector<std::string>(const std::string&)>& command_for) {
    const std::filesystem::path folder = desk.dir.path() / "in place";
    std::optional<SmallDisk> disk;
    if (fault.disk_kilobytes > 0) {
        disk.emplace(folder, fault.disk_kilobytes);
        if (!disk->mounted) return false;
    } else {
        std::filesystem::create_directories(folder);
    }
    const std::filesystem::path file = folder / std::filesystem::path(source).filename();
    std::filesystem::copy_file(source, file);
    if (fault.read_only) {
        EXPECT_TRUE(disk->make_read_only());
    }
    std::string expected = read_file(file);
    std::vector<std::string> arguments = command_for(file.string());
    bool with_ffmpeg = true;
    if (*fault.change) {
        const auto tools = ffmpeg_that_first(desk.dir.path() / "tools",
                                             "F='" + file.string() + "'; " + fault.change);
        arguments.insert(arguments.end(), {"--ffmpeg", tools.string()});
        with_ffmpeg = false;
        expected += "changed";
    }
    const auto run = desk.run(arguments, with_ffmpeg);
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
    EXPECT_TRUE(run.standard_output.starts_with("failed   " + file.string() + ": "))
        << run.standard_output;
    EXPECT_NE(run.standard_output.find(fault.reason), std::string::npos) << run.standard_output;
    EXPECT_TRUE(read_file(file) == expected);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()}) << "nothing beside it";
    return true;
}

// Resumes one character after each match, so overlapping ones count: "aa" is in "aaa" twice.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The rows of a JSON report by input.
inline std::map<std::string, nlohmann::json> report_rows(const std::filesystem::path& report) {
    // Sorted by input path, not in the report's order; of two rows for one input the later stays.
    std::map<std::string, nlohmann::json> rows;
    const auto json = nlohmann::json::parse(read_file(report));
    for (const auto& row : json.at("files")) rows[row.at("input").get<std::string>()] = row;
    return rows;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, an empty text none.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace sonavel::testing
