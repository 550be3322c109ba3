/*
 * Runs ChildProcess against real processes and checks start errors, exit codes, captured streams
 * and termination. Most tests start a scripted helper whose command line is a list of actions such
 * as exit, out, err or sleep, so each test states the child's behaviour itself. Tests that end a
 * child early give it a long sleep, so that the kill and not a normal exit is what wait() reports.
 * Signal codes are tested outside Windows only, and the taskkill count on Windows only.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>
#endif

namespace sonavel::platform {
namespace {

using sonavel::testing::eventually;
using sonavel::testing::FAKE_TOOL;
using sonavel::testing::process_gone;
using sonavel::testing::TempDir;

// Standard output is discarded unless a test passes StdoutMode::capture; standard error can be
// read in either mode.
std::shared_ptr<ChildProcess> start_fake(std::vector<std::string> actions,
                                         StdoutMode mode = StdoutMode::discard) {
    actions.insert(actions.begin(), FAKE_TOOL.string());
    StartError error;
    auto child = ChildProcess::start(actions, mode, error);
    EXPECT_TRUE(child) << error.message;
    return child;
}

TEST(ChildProcess, ExitCodePassesThrough) {
    // 255 is the highest code that a POSIX exit status can carry, as it keeps eight bits.
    for (int code : {0, 1, 3, 255}) {
        auto child = start_fake({"exit", std::to_string(code)});
        EXPECT_EQ(child->wait(), code);
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->wait(), code) << "a second wait gives the same code";
    }
}

#ifndef _WIN32
// A child killed from outside ends with 128 + the signal, as a shell says.
TEST(ChildProcess, DeathBySignalGivesTheShellsCode) {
    for (const int signal : {SIGKILL, SIGTERM, SIGSEGV}) {
        const auto child = start_fake({"sleep", "60000"});
        ::kill(static_cast<pid_t>(child->pid()), signal);
        // For example, SIGKILL is 9 and gives 137, SIGTERM is 15 and gives 143.
        EXPECT_EQ(child->wait(), 128 + signal) << signal;
        EXPECT_EQ(child->killed_from_outside(), signal) << signal;
    }
}

// Only a death that Sonavel did not cause is put down to a signal: a child
// it ended itself, or one that exited, has none to report.
TEST(ChildProcess, OnlyAKillFromOutsideIsReportedAsSuch) {
    const auto ended_here = start_fake({"sleep", "60000"});
    ended_here->terminate();
    // The code equals that of a SIGKILL from outside, so only killed_from_outside() tells the two
    // apart.
    EXPECT_EQ(ended_here->wait(), 128 + SIGKILL);
    EXPECT_EQ(ended_here->killed_from_outside(), std::nullopt);

    // 137 is 128 + 9, the number a SIGKILL gives, but here the child returns it by itself.
    const auto exited = start_fake({"exit", "137"});
    EXPECT_EQ(exited->wait(), 137);
    EXPECT_EQ(exited->killed_from_outside(), std::nullopt) << "an exit code is no signal";
}
#endif

TEST(ChildProcess, MissingProgramIsItsOwnErrorKind) {
    TempDir dir;
    // A missing file in an existing folder and a missing folder must both give the same kind.
    for (const auto& program : {dir.file("no-such-program"), dir.file("no-such-dir/ffmpeg")}) {
        StartError error;
        EXPECT_FALSE(ChildProcess::start({program}, StdoutMode::discard, error));
        EXPECT_EQ(error.kind, StartError::Kind::program_not_found) << program;
    }
}

TEST(ChildProcess, ProgramThatCannotRunIsAnotherStartFailure) {
    // Not a program: no execute permission on POSIX, no valid image on Windows.
    TempDir dir;
    const std::string program = dir.file("ffmpeg.exe");
    sonavel::testing::write_file(sonavel::testing::utf8_path(program), "not a program");
    std::filesystem::permissions(
        sonavel::testing::utf8_path(program),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    StartError error;
    EXPECT_FALSE(ChildProcess::start({program}, StdoutMode::discard, error));
    EXPECT_EQ(error.kind, StartError::Kind::other);
    EXPECT_NE(error.message.find(program), std::string::npos) << error.message;
}

TEST(ChildProcess, ArgumentsReachTheChildExactly) {
    TempDir dir;
    const sonavel::testing::FakeProgram echo(dir.path(), "echo.exe", {});
    // Windows hands a child one command line, which it splits itself, so blanks, quotes and
    // backslashes before a quote need escaping. The blank in "trailing backslash\" forces quotes
    // around it, and its last backslash must then be doubled or it would escape the closing quote.
    // The last entry stays as it is only if no shell expands it.
    const std::vector<std::string> arguments{
        "plain",
        "with blank",
        "",
        "\"quoted\"",
        "trailing backslash\\",
        "C:\\Music\\",
        "back\\\"slash quote",
        "\\\\server\\share\\",
        "tab\tinside",
        "M\xC3\xB6rkvinge \xF0\x9F\xA6\x87.wav",
        "{braces} %PATH% $HOME ; & | > <",
    };
    std::vector<std::string> command{sonavel::testing::utf8(echo.path())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    StartError error;
    auto child = ChildProcess::start(command, StdoutMode::discard, error);
    ASSERT_TRUE(child) << error.message;
    EXPECT_EQ(child->wait(), 0);
    // Comparing the whole list also catches an empty argument that was dropped or one that was
    // split in two.
    EXPECT_EQ(echo.calls(), std::vector<std::vector<std::string>>{arguments});
}

TEST(ChildProcess, ReadAllCapturesBothStreams) {
    auto child =
        start_fake({"out", "{\"a\":1}", "err", "warning\\n", "exit", "2"}, StdoutMode::capture);
    const auto output = child->read_all();
    EXPECT_EQ(output.standard_output, "{\"a\":1}");
    EXPECT_EQ(output.standard_error, "warning\n");
    EXPECT_EQ(child->wait(), 2);
}

// The child writes "done" only after 819200 bytes (200 * 4096) of errors. A parent that first read
// standard output to its end would wait for a child that is itself blocked on the full error pipe.
TEST(ChildProcess, ReadAllDoesNotDeadlockOnALargeErrorStream) {
    // Far more than a pipe holds, on the stream that is not standard output.
    const std::vector<std::string> actions{"errfill", "819200", "out", "done"};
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
        // good() is false when getline stops at the end of the file instead of at a newline, so a
        // half-written id, say "12" of "1234", is not taken for the whole one.
        return std::getline(in, line) && in.good() && (grandchild = std::stoll(line)) > 0;
    }));
    ASSERT_TRUE(child->running());

    child->terminate();
    EXPECT_NE(child->wait(), 0);
    EXPECT_FALSE(child->running());
    // wait() covers the direct child only, so the grandchild may take a moment longer to
    // disappear.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }))
        << "grandchild " << grandchild << " survived";
    child->terminate();  // after the reap: must not touch anything
}

TEST(ChildProcess, TerminateFromAnotherThreadEndsABlockedRead) {
    auto child = start_fake({"err", "first\\n", "sleep", "60000"});
    ASSERT_TRUE(child->pid() > 0);
    std::atomic<bool> first_line_read{false};
    std::thread killer([&] {
        // Holding the kill back until the first line has arrived means that the reader has nothing
        // left to receive and blocks in its next read.
        eventually([&] { return first_line_read.load(); });
        child->terminate();
    });
    std::string received;
    // The loop ends only when read_stderr() returns no chunk, which here takes the child's death.
    // Chunks are added up because a line may arrive in pieces.
    while (auto chunk = child->read_stderr()) {
        received += *chunk;
        if (received == "first\n") first_line_read = true;
    }
    killer.join();
    EXPECT_EQ(received, "first\n");
    EXPECT_NE(child->wait(), 0);
}

#ifdef _WIN32
// The taskkill processes this test program started that have not ended.
int running_taskkills() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // -1 makes the comparison with 0 fail, so a missing snapshot can't pass for "none running".
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            _wcsicmp(entry.szExeFile, L"taskkill.exe") == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

// taskkill finds its tree by process id; once the killed child's handle is
// closed, Windows may give that id to any new process, which a taskkill
// still on its way would then end.
TEST(ChildProcess, AKilledChildsIdIsHeldUntilTaskkillHasEnded) {
    auto child = start_fake({"sleep", "60000"});
    ASSERT_TRUE(child);
    child->terminate();
    child->wait();
    child.reset();
    // Checked once, without eventually(): a taskkill that ends shortly after the reset is already
    // too late.
    EXPECT_EQ(running_taskkills(), 0);
}
#endif

}  // namespace
}  // namespace sonavel::platform
