#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/temp_dir.h"

namespace sonavel::platform {
namespace {

using sonavel::testing::eventually;
using sonavel::testing::FAKE_TOOL;
using sonavel::testing::TempDir;

std::shared_ptr<ChildProcess> start_fake(std::vector<std::string> actions,
                                         StdoutMode mode = StdoutMode::discard) {
    actions.insert(actions.begin(), FAKE_TOOL.string());
    StartError error;
    auto child = ChildProcess::start(actions, mode, error);
    EXPECT_TRUE(child) << error.message;
    return child;
}

#ifndef _WIN32
// Dead, or a zombie nobody has reaped yet (the container's init may not reap).
bool process_gone(long long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return !stat || state == "Z";
}
#endif

TEST(ChildProcess, ExitCodePassesThrough) {
    for (int code : {0, 1, 3, 255}) {
        auto child = start_fake({"exit", std::to_string(code)});
        EXPECT_EQ(child->wait(), code);
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->wait(), code) << "a second wait gives the same code";
    }
}

TEST(ChildProcess, MissingProgramIsItsOwnErrorKind) {
    TempDir dir;
    for (const auto& program : {dir.file("no-such-program"), dir.file("no-such-dir/ffmpeg")}) {
        StartError error;
        EXPECT_FALSE(ChildProcess::start({program}, StdoutMode::discard, error));
        EXPECT_EQ(error.kind, StartError::Kind::program_not_found) << program;
    }
}

TEST(ChildProcess, ProgramWithoutExecutePermissionIsAnotherStartFailure) {
    TempDir dir;
    const auto program = dir.path() / "ffmpeg";
    sonavel::testing::write_file(program, "not a program");
    std::filesystem::permissions(
        program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    StartError error;
    EXPECT_FALSE(ChildProcess::start({program.string()}, StdoutMode::discard, error));
    EXPECT_EQ(error.kind, StartError::Kind::other);
    EXPECT_NE(error.message.find(program.string()), std::string::npos) << error.message;
}

TEST(ChildProcess, ReadAllCapturesBothStreams) {
    auto child =
        start_fake({"out", "{\"a\":1}", "err", "warning\\n", "exit", "2"}, StdoutMode::capture);
    const auto output = child->read_all();
    EXPECT_EQ(output.standard_output, "{\"a\":1}");
    EXPECT_EQ(output.standard_error, "warning\n");
    EXPECT_EQ(child->wait(), 2);
}

TEST(ChildProcess, ReadAllDoesNotDeadlockOnALargeErrorStream) {
    // Far more than a pipe holds, on the stream that is not standard output.
    std::vector<std::string> actions;
    for (int i = 0; i < 200; ++i) actions.insert(actions.end(), {"err", std::string(4096, 'x')});
    actions.insert(actions.end(), {"out", "done"});
    auto child = start_fake(actions, StdoutMode::capture);
    const auto output = child->read_all();
    EXPECT_EQ(output.standard_error.size(), 200u * 4096u);
    EXPECT_EQ(output.standard_output, "done");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, TerminateKillsTheWholeTree) {
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    auto child = start_fake({"spawn", pid_file.string(), "sleep", "60000"});
    long long grandchild = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(pid_file);
        std::string line;
        return std::getline(in, line) && in.good() && (grandchild = std::stoll(line)) > 0;
    }));
    ASSERT_TRUE(child->running());

    child->terminate();
    EXPECT_NE(child->wait(), 0);
    EXPECT_FALSE(child->running());
#ifndef _WIN32
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }))
        << "grandchild " << grandchild << " survived";
#endif
    child->terminate();  // after the reap: must not touch anything
}

TEST(ChildProcess, TerminateFromAnotherThreadEndsABlockedRead) {
    auto child = start_fake({"err", "first\\n", "sleep", "60000"});
    ASSERT_TRUE(child->pid() > 0);
    std::atomic<bool> first_line_read{false};
    std::thread killer([&] {
        eventually([&] { return first_line_read.load(); });
        child->terminate();
    });
    std::string received;
    while (auto chunk = child->read_stderr()) {
        received += *chunk;
        if (received == "first\n") first_line_read = true;
    }
    killer.join();
    EXPECT_EQ(received, "first\n");
    EXPECT_NE(child->wait(), 0);
}

}  // namespace
}  // namespace sonavel::platform
