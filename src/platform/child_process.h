// A child program started from an argument vector (never through a shell),
// with its error stream piped to us, its standard output either discarded
// or captured, and its standard input either empty or a pipe we write to.
// Shared through std::shared_ptr: terminate() may be called from another
// thread while the owner reads, writes or waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel::platform {

enum class StdoutMode { discard, capture };
// none: the child reads an empty input (the null device). pipe: what
// write_stdin() gives it, up to close_stdin().
enum class StdinMode { none, pipe };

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
    // window. On failure returns null and fills `error`.
    static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               StdoutMode stdout_mode, StartError& error,
                                               StdinMode stdin_mode = StdinMode::none);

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

    // Writes all of `bytes` to the child's standard input (a child started
    // with StdinMode::pipe), blocking while the pipe is full. False when the
    // input can take nothing more: the child closed it or ended, or
    // close_stdin() or terminate() came first or cut the write short; how
    // much of `bytes` went through is then unknown. Never raises SIGPIPE.
    // Throws std::system_error when writing fails otherwise. One writing
    // thread at a time; it may run beside read_stdout() and read_stderr().
    bool write_stdin(std::string_view bytes);
    // The end of the input: the child reads end of file once it has read
    // what was written. Safe from any thread and more than once; a write
    // under way in another thread returns false. terminate() and the
    // destructor do it too.
    void close_stdin();

    // Reads both streams to their end (for a child started with
    // StdoutMode::capture). Throws std::system_error when reading fails.
    CapturedOutput read_all();

    bool running();
    // Kills the child and everything it started, and closes its input. Safe
    // from any thread, at any time; kills nothing once the child has been
    // waited for.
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
