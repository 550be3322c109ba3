#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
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

std::shared_ptr<ChildProcess> start_fake(std::vector<std::string> actions,
                                         StdoutMode mode = StdoutMode::discard,
                                         StdinMode stdin_mode = StdinMode::none) {
    actions.insert(actions.begin(), FAKE_TOOL.string());
    StartError error;
    auto child = ChildProcess::start(actions, mode, error, stdin_mode);
    EXPECT_TRUE(child) << error.message;
    return child;
}

// Bytes without a period a lost, doubled or swapped piece could hide in.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Where two byte strings first differ (npos when equal), for a failure
// message that does not print megabytes.
std::size_t first_difference(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? std::string_view::npos : common;
}

// The child's first line on its error stream. It is read on another thread,
// so that a child that never writes one (say, one that never sees the end of
// its input) fails the test instead of hanging it: it is killed after the
// limit of eventually().
std::optional<std::string> first_error_line(ChildProcess& child) {
    std::string text;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        try {
            while (text.find('\n') == std::string::npos) {
                const auto chunk = child.read_stderr();
                if (!chunk) break;
                text += *chunk;
            }
        } catch (const std::system_error&) {
        }
        done = true;
    });
    const bool in_time = eventually([&] { return done.load(); });
    if (!in_time) child.terminate();
    reader.join();
    const auto end = text.find('\n');
    if (!in_time || end == std::string::npos) return std::nullopt;
    return text.substr(0, end);
}

#ifndef _WIN32
// SIGPIPE at its default for a test, which then dies of any SIGPIPE that
// gets through: the runner that started this program may have left it
// ignored, which would hide one.
class DefaultSigpipe {
  public:
    DefaultSigpipe() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, &before_);
    }
    ~DefaultSigpipe() { ::sigaction(SIGPIPE, &before_, nullptr); }
    DefaultSigpipe(const DefaultSigpipe&) = delete;
    DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

  private:
    struct sigaction before_ {};
};

bool sigpipe_blocked() {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool sigpipe_pending() {
    sigset_t pending;
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}
#endif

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

TEST(ChildProcess, StdinCarriesMegabytesWhileTheChildAnswersOnStdout) {
    // The child sends back what it reads as it reads it: unless its output
    // is read while its input is written, both pipes fill and neither side
    // moves.
    const std::string sent = noise(8 << 20);
    for (const std::size_t piece : {sent.size(), std::size_t{65537}, std::size_t{4093}}) {
        const auto child = start_fake({"incopy", "-"}, StdoutMode::capture, StdinMode::pipe);
        bool all_written = false;
        std::thread writer([&] {
            bool ok = true;
            for (std::size_t at = 0; ok && at < sent.size(); at += piece)
                ok = child->write_stdin(std::string_view(sent).substr(at, piece));
            all_written = ok;
            child->close_stdin();
        });
        std::string received;
        while (auto chunk = child->read_stdout()) received += *chunk;
        writer.join();
        EXPECT_TRUE(all_written) << piece;
        EXPECT_EQ(received.size(), sent.size()) << piece;
        EXPECT_EQ(first_difference(received, sent), std::string_view::npos) << piece;
        EXPECT_EQ(child->wait(), 0) << piece;
    }
}

TEST(ChildProcess, CloseStdinGivesTheChildTheEndOfItsInput) {
    struct Case {
        const char* name;
        StdinMode mode;
        std::string bytes;
    };
    const Case cases[] = {
        {"nothing written", StdinMode::pipe, ""},
        // Untouched: no end of text at Ctrl-Z, no line-end translation.
        {"a few bytes", StdinMode::pipe, std::string("abc\r\n\x1a\0z", 8)},
        {"more than a pipe holds", StdinMode::pipe, noise(3 << 20)},
        {"no pipe: the null device", StdinMode::none, ""},
    };
    for (const auto& c : cases) {
        // Alive after it has counted, so that only the end of the input,
        // not its own exit, lets the count out.
        const auto child =
            start_fake({"incount", "-", "sleep", "60000"}, StdoutMode::discard, c.mode);
        EXPECT_EQ(child->write_stdin(c.bytes), c.mode == StdinMode::pipe) << c.name;
        child->close_stdin();
        child->close_stdin();
        EXPECT_FALSE(child->write_stdin("late")) << c.name << ": written after the close";
        EXPECT_EQ(first_error_line(*child), std::to_string(c.bytes.size())) << c.name;
        child->terminate();
        child->wait();
    }
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsQuietly) {
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        bool wait_first;  // the child has ended before the first write
    };
    const Case cases[] = {
        {"reads a little, then exits", {"inread", "1000"}, false},
        {"exits before any write", {"exit", "0"}, true},
    };
    // More than the pipe holds: Wine closes a child's handles a moment after
    // the child has been seen to end, and until then takes what fits.
    const std::string sent = noise(4 << 20);
#ifdef _WIN32
    const bool masks[] = {false};
#else
    // A thread that lets SIGPIPE through dies of one that gets out; one that
    // blocks it must not find ours pending afterwards.
    const DefaultSigpipe default_sigpipe;
    const bool masks[] = {false, true};
#endif
    for (const bool blocked : masks) {
        for (const auto& c : cases) {
#ifndef _WIN32
            sigset_t sigpipe;
            sigemptyset(&sigpipe);
            sigaddset(&sigpipe, SIGPIPE);
            ::pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &sigpipe, nullptr);
#endif
            const auto child = start_fake(c.actions, StdoutMode::discard, StdinMode::pipe);
            if (c.wait_first) {
                EXPECT_EQ(child->wait(), 0) << c.name;
            }
            EXPECT_FALSE(child->write_stdin(sent)) << c.name << ", blocked " << blocked;
            EXPECT_FALSE(child->write_stdin("again")) << c.name << ", blocked " << blocked;
            child->close_stdin();
            EXPECT_EQ(child->wait(), 0) << c.name;
#ifndef _WIN32
            EXPECT_EQ(sigpipe_blocked(), blocked) << c.name << ": the mask was not restored";
            EXPECT_FALSE(sigpipe_pending()) << c.name << ": a SIGPIPE was left behind";
            ::pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
#endif
        }
    }
}

TEST(ChildProcess, ACloseOrAKillFromAnotherThreadEndsAWriteOnAFullPipe) {
    for (const bool kill : {true, false}) {
        // It stops reading after a little, so that the writer ends up waiting
        // for room that never comes.
        const auto child = start_fake({"inread", "1000", "err", "stopped\\n", "sleep", "60000"},
                                      StdoutMode::discard, StdinMode::pipe);
        const std::string sent = noise(8 << 20);
        std::atomic<int> written{-1};
        std::thread writer([&] { written = child->write_stdin(sent) ? 1 : 0; });
        EXPECT_EQ(first_error_line(*child), "stopped");
        if (kill)
            child->terminate();
        else
            child->close_stdin();
        // A writer left waiting is freed by the kill, to fail rather than hang.
        EXPECT_TRUE(eventually([&] { return written != -1; })) << "kill " << kill;
        if (!kill) {
            EXPECT_TRUE(child->running()) << "only its input was closed";
        }
        child->terminate();
        writer.join();
        EXPECT_EQ(written, 0) << "kill " << kill;
        EXPECT_FALSE(child->write_stdin("more")) << "kill " << kill;
        child->wait();
    }
}

// A child that inherited another's end of its input would keep that one
// from ever reading the end: each must see its own while the others live.
TEST(ChildProcess, ChildrenStartedTogetherEachSeeTheEndOfTheirOwnInput) {
    constexpr int kChildren = 4;
    for (int round = 0; round < 3; ++round) {
        std::shared_ptr<ChildProcess> children[kChildren];
        std::vector<std::thread> starters;
        for (int i = 0; i < kChildren; ++i)
            starters.emplace_back([&, i] {
                children[i] = start_fake({"incount", "-", "sleep", "60000"}, StdoutMode::discard,
                                         StdinMode::pipe);
            });
        for (auto& starter : starters) starter.join();
        for (int i = 0; i < kChildren; ++i) {
            ASSERT_TRUE(children[i]);
            EXPECT_TRUE(children[i]->write_stdin(std::string(1000 * (i + 1), 'a')));
            children[i]->close_stdin();
            EXPECT_EQ(first_error_line(*children[i]), std::to_string(1000 * (i + 1)))
                << "round " << round << ", child " << i;
        }
        for (auto& child : children) child->terminate();
    }
}

#ifndef _WIN32
// An encoder whose reader has gone must die of SIGPIPE as it expects, however
// Sonavel itself was started or takes the signal.
TEST(ChildProcess, ChildrenTakeSigpipeAsTheDefault) {
    const DefaultSigpipe restore;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    const auto child = start_fake({"sigpipe", "-"}, StdoutMode::capture, StdinMode::pipe);
    ::pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
    EXPECT_EQ(child->read_all().standard_output, "default");
    EXPECT_EQ(child->wait(), 0);
}
#endif

#ifdef _WIN32
// The taskkill processes this test program started that have not ended.
int running_taskkills() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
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
