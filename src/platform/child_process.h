// A child program started from an argument vector (never through a shell),
// with its error stream piped to us and its standard output either discarded
// or captured. Shared through std::shared_ptr: terminate() may be called from
// another thread while the owner reads or waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonavel::platform {

enum class StdoutMode { discard, capture };

struct StartError {
    enum class Kind {
        program_not_found,  // the system reports the program's file or path as missing
        other,              // no permission, not a program, out of resources...
    };
    Kind kind = Kind::other;
    std::string message;
};

struct CapturedOutput {
    std::string standard_output;
    std::string standard_error;
};

class ChildProcess {
  public:
    // Starts argv[0] with the whole vector as its arguments, without a console
    // window and with nothing on its standard input. On failure returns null
    // and fills `error`.
    static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               StdoutMode stdout_mode, StartError& error);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next chunk of the error stream as raw bytes, or nothing once the
    // stream has ended. Throws std::system_error when reading fails.
    std::optional<std::string> read_stderr();
    // The same for standard output (a child started with StdoutMode::capture).
    // May run on another thread than read_stderr(), so that neither pipe fills
    // while the other is read.
    std::optional<std::string> read_stdout();

    // Reads both streams to their end (for a child started with
    // StdoutMode::capture). Throws std::system_error when reading fails.
    CapturedOutput read_all();

    bool running();
    // Kills the child and everything it started. Safe from any thread, at any
    // time; does nothing once the child has been waited for.
    void terminate();
    long long pid() const;
    // Blocks until the child exits and returns its exit code; a child ended by
    // a signal gives 128 plus the signal number.
    int wait();
    // The signal that ended the child when it was not terminate(): someone
    // or something outside killed it (known once wait() has returned; never
    // on Windows, which ends processes without signals).
    std::optional<int> killed_from_outside();

  private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "SIGKILL" and the like for the signals a child is likely to die of.
std::string signal_name(int signal);

}  // namespace sonavel::platform
