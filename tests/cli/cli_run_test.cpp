// A run of sonavel-cli inside the test program, with a fake ffmpeg, where
// its seams let a test order what a busy machine orders by chance.
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/app_logger.h"
#include "core/constants.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace sonavel::cli {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::FakeProgram;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

// The fake ffmpeg interrupts its parent with a POSIX signal, which Windows
// does not have.
#ifndef _WIN32
// Everything written to a temporary stream.
std::string text_of(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
    return text;
}

// Ctrl-C is the signal's pending state before it is anyone's flag: on a
// loaded machine the thread that takes it may run only after the fake
// ffmpeg, which sent it, has ended and its worker looks for what to start
// next. Held back here for the whole run, the run must still start nothing
// more and end as interrupted: exit 130, every file that never started
// reported as such, the closing line saying so.
TEST(CliRun, AnInterruptCountsFromTheSignalBeforeAnyThreadHasTakenIt) {
    TempDir dir;
    fs::create_directories(dir.path() / "tools");
    fs::create_directories(dir.path() / "logs");
    core::install_logger(
        std::make_unique<core::AppLogger>(0, false, (dir.path() / "logs").string()));
    // The first file's first pass (the meter of a linear normalization) is
    // Ctrl-C'd and then ends well.
    const FakeProgram ffmpeg(
        dir.path() / "tools", std::string(constants::FFMPEG_EXECUTABLE_NAME),
        {"meter", "I=-20.306 LRA=6.789 TP=-3.516", "interrupt", "-", "exit", "0"});
    CliOptions options;
    options.command = "normalize";
    options.mode = "linear";
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        write_file(dir.path() / name, "");
        options.paths.push_back((dir.path() / name).string());
    }
    options.jobs = 1;
    options.ffmpeg_dir = (dir.path() / "tools").string();
    options.report = (dir.path() / "report.json").string();

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const int code = run(options, out, err, platform::InterruptWatch::Watcher::held);
    const std::string rows = text_of(out);
    const std::string closing = text_of(err);
    std::fclose(out);
    std::fclose(err);

    EXPECT_EQ(code, EXIT_INTERRUPTED) << rows << closing;
    EXPECT_EQ(ffmpeg.calls().size(), 1u) << "nothing started after the signal";
    const auto files = nlohmann::json::parse(read_file(options.report)).at("files");
    ASSERT_EQ(files.size(), 3u) << files.dump(1);
    EXPECT_EQ(files[0].at("status"), "interrupted");
    for (const int later : {1, 2}) {
        EXPECT_EQ(files[later].at("status"), "not-run") << later;
        EXPECT_EQ(files[later].at("error"), "not started: interrupted") << later;
    }
    EXPECT_NE(closing.find("0 done, 0 skipped, 0 failed, 1 interrupted, 2 not started in "),
              std::string::npos)
        << closing;
    core::install_logger(nullptr);
}
#endif

}  // namespace
}  // namespace sonavel::cli
