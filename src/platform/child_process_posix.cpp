#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/child_process.h"

extern char** environ;

namespace sonavel::platform {

namespace {

// The -1 makes a second close harmless and tells the read methods that the stream is over.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string describe_errno(int error) { return std::generic_category().message(error); }

// Reads once from `fd`, retrying on EINTR. Returns 0 at end of stream.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

constexpr std::size_t kChunkSize = 64 * 1024;
// What the input pipe is asked to hold (Linux allows an unprivileged process
// up to 1 MiB by default), so that the encoder's reads and our writes wake
// each other a few times a second rather than some thousands.
constexpr int kStdinPipeSize = 1024 * 1024;

// Keeps the SIGPIPE that a write to a closed pipe raises from ending the
// program, whatever it does with the signal: blocked in this thread for the
// write, the one the write raised taken back before the mask is restored.
// The disposition stays the program's own (a command-line run piped into
// `head` still ends as usual) and no child started meanwhile by another
// thread inherits anything of it.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // One already pending is the caller's: it cannot be told from ours,
        // so neither is taken.
        was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &before_);
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{0, 0};
            while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void raised() { raised_ = true; }

  private:
    sigset_t sigpipe_;
    sigset_t before_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    int stderr_fd = -1;
    int stdout_fd = -1;
    std::mutex mutex;  // guards `reaped` against a kill racing the reap
    bool reaped = false;
    int exit_code = 0;
    bool terminated = false;  // terminate() was called
    int signal = 0;           // the signal that ended the child, once reaped

    // Standard input (StdinMode::pipe): our end, non-blocking, and a pipe
    // that becomes readable once the input is closed, to wake a writer
    // waiting for room. A close while a write is under way leaves the
    // descriptors to the writer, which closes them on its way out, so that no
    // write ever runs on a number that meanwhile names another file.
    int stdin_fd = -1;
    int stdin_wake[2] = {-1, -1};
    std::mutex stdin_mutex;
    bool stdin_writing = false;
    std::atomic<bool> stdin_closed{false};

    void close_stdin_fds() {
        close_fd(stdin_fd);
        close_fd(stdin_wake[0]);
        close_fd(stdin_wake[1]);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  StdoutMode stdout_mode, StartError& error,
                                                  StdinMode stdin_mode) {
    if (argv.empty()) {
        error = {StartError::Kind::other, "No program to start."};
        return nullptr;
    }
    // Pipes are close-on-exec so that a child started by another thread at the
    // same moment does not inherit them and keep our streams open; for the
    // input, a child holding our end would keep its encoder from ever seeing
    // the end of its input.
    int err_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    int wake_pipe[2] = {-1, -1};
    const bool stdin_pipe = stdin_mode == StdinMode::pipe;
    // Only our end of the input is non-blocking: the child's stays as a
    // program expects its standard input to be.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (stdout_mode == StdoutMode::capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (stdin_pipe &&
         (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK) != 0 ||
          ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0))) {
        const int saved = errno;
        for (int fd : {err_pipe[0], err_pipe[1], out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1],
                       wake_pipe[0], wake_pipe[1]})
            if (fd >= 0) ::close(fd);
        error = {StartError::Kind::other, "Could not create a pipe: " + describe_errno(saved)};
        return nullptr;
    }
#ifdef F_SETPIPE_SZ
    // Best effort: a smaller pipe only costs wake-ups.
    if (stdin_pipe) ::fcntl(in_pipe[1], F_SETPIPE_SZ, kStdinPipeSize);
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_pipe)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_mode == StdoutMode::capture)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    // Its own process group, so that a cancel can kill the whole tree; default
    // signal handling and an empty mask whatever this process uses: an
    // encoder whose reader is gone must still die of SIGPIPE as it expects.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(err_pipe[1]);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);

    if (rc != 0) {
        for (int fd : {err_pipe[0], out_pipe[0], in_pipe[1], wake_pipe[0], wake_pipe[1]})
            if (fd >= 0) ::close(fd);
        const bool missing = rc == ENOENT || rc == ENOTDIR;
        error = {missing ? StartError::Kind::program_not_found : StartError::Kind::other,
                 "Could not start \"" + argv[0] + "\": " + describe_errno(rc)};
        return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->stderr_fd = err_pipe[0];
    impl->stdout_fd = out_pipe[0];
    impl->stdin_fd = in_pipe[1];
    impl->stdin_wake[0] = wake_pipe[0];
    impl->stdin_wake[1] = wake_pipe[1];
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
    // Never leave a running child or a zombie behind.
    terminate();
    wait();
    close_fd(impl_->stderr_fd);
    close_fd(impl_->stdout_fd);
    impl_->close_stdin_fds();
}

namespace {

// Takes the descriptor by reference, so that end of stream marks it closed in the Impl and later
// calls return nothing without reading.
std::optional<std::string> read_chunk(int& fd) {
    if (fd < 0) return std::nullopt;
    std::string chunk(kChunkSize, '\0');
    const ssize_t n = read_some(fd, chunk.data(), chunk.size());
    if (n == 0) {
        close_fd(fd);
        return std::nullopt;
    }
    // A pipe read returns what is there, so 10 waiting bytes give a chunk of 10, not 64 KiB.
    chunk.resize(static_cast<std::size_t>(n));
    return chunk;
}

}  // namespace

std::optional<std::string> ChildProcess::read_stderr() { return read_chunk(impl_->stderr_fd); }

std::optional<std::string> ChildProcess::read_stdout() { return read_chunk(impl_->stdout_fd); }

CapturedOutput ChildProcess::read_all() {
    CapturedOutput output;
    char buffer[kChunkSize];
    // Both streams at once: a child that fills one pipe while we block on the
    // other would never finish.
    while (impl_->stdout_fd >= 0 || impl_->stderr_fd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        for (int fd : {impl_->stdout_fd, impl_->stderr_fd})
            if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Tests for any event, not just POLLIN: a hangup may come alone, and only the read
            // that returns 0 closes the stream and lets the loop end.
            if (fds[i].revents == 0) continue;
            // Told by descriptor, not by index: once stdout is closed, stderr moves to slot 0.
            const bool is_stdout = fds[i].fd == impl_->stdout_fd;
            const ssize_t n = read_some(fds[i].fd, buffer, sizeof buffer);
            if (n == 0) {
                close_fd(is_stdout ? impl_->stdout_fd : impl_->stderr_fd);
                continue;
            }
            (is_stdout ? output.standard_output : output.standard_error)
                .append(buffer, static_cast<std::size_t>(n));
        }
    }
    return output;
}

bool ChildProcess::write_stdin(std::string_view bytes) {
    int fd = -1;
    int wake = -1;
    {
        std::lock_guard lock(impl_->stdin_mutex);
        if (impl_->stdin_closed || impl_->stdin_fd < 0) return false;
        if (bytes.empty()) return true;
        impl_->stdin_writing = true;
        fd = impl_->stdin_fd;
        wake = impl_->stdin_wake[0];
    }
    struct Leave {
        Impl& impl;
        ~Leave() {
            std::lock_guard lock(impl.stdin_mutex);
            impl.stdin_writing = false;
            if (impl.stdin_closed) impl.close_stdin_fds();
        }
    } leave{*impl_};

    SigpipeGuard guard;
    while (!bytes.empty()) {
        // A close from another thread ends the write even while there is room.
        if (impl_->stdin_closed) return false;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            guard.raised();
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw std::system_error(errno, std::generic_category(), "write");
        // Full: wait for room, or for a close from another thread.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[1].revents != 0) return false;
        // POLLERR on our end means the reader has gone: the next write says EPIPE.
    }
    return true;
}

void ChildProcess::close_stdin() {
    std::lock_guard lock(impl_->stdin_mutex);
    if (impl_->stdin_closed) return;
    impl_->stdin_closed = true;
    if (!impl_->stdin_writing) {
        impl_->close_stdin_fds();
        return;
    }
    const char byte = 0;
    while (::write(impl_->stdin_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::running() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->reaped) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child for wait() to reap. With WNOHANG a child that still runs gives
    // success and leaves si_pid 0.
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

void ChildProcess::terminate() {
    {
        std::lock_guard lock(impl_->mutex);
        // Until it is reaped the child's pid, and so its group id, cannot be
        // reused, so the group kill cannot hit a stranger.
        if (!impl_->reaped) {
            impl_->terminated = true;
            ::kill(-impl_->pid, SIGKILL);
        }
    }
    // After the kill: an encoder that saw the end of its input first could
    // still finish a file that was meant to be abandoned.
    close_stdin();
}

long long ChildProcess::pid() const { return impl_->pid; }

int ChildProcess::wait() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->reaped) return impl_->exit_code;
    }
    // Wait without reaping, so that terminate() never races the reap.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(impl_->mutex);
    // Several threads may get here for the same child; the first reaps it and the others take the
    // stored result.
    if (!impl_->reaped) {
        int status = 0;
        while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Follows the shell's convention: an exit with 3 gives 3, a death by SIGKILL (9) gives 128
        // + 9 = 137.
        impl_->exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                 : 1;
        if (WIFSIGNALED(status)) impl_->signal = WTERMSIG(status);
        impl_->reaped = true;
    }
    return impl_->exit_code;
}

// Has an answer only after wait() has reaped the child. A child that itself exits with 137 left
// `signal` at 0, so it does not count as killed.
std::optional<int> ChildProcess::killed_from_outside() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->reaped || impl_->terminated || impl_->signal == 0) return std::nullopt;
    return impl_->signal;
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGKILL:
            return "SIGKILL";
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGPIPE:
            return "SIGPIPE";
        case SIGXFSZ:
            return "SIGXFSZ";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace sonavel::platform
