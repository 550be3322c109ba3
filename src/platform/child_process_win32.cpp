#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/win32_text.h"

namespace sonavel::platform {

namespace {

constexpr DWORD kChunkSize = 64 * 1024;
// What the input pipe is asked to hold, so that the encoder's reads and our
// writes wake each other a few times a second rather than some thousands;
// also the most one write asks for.
constexpr DWORD kStdinPipeSize = 1024 * 1024;

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// Reads once; false at the end of the stream. Throws when reading fails.
bool read_some(HANDLE pipe, std::string& chunk) {
    chunk.resize(kChunkSize);
    DWORD read = 0;
    if (!ReadFile(pipe, chunk.data(), kChunkSize, &read, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return false;
        throw std::system_error(static_cast<int>(error), std::system_category(), "ReadFile");
    }
    chunk.resize(read);
    return read > 0;
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_pipe(HANDLE& ours, HANDLE& childs) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&ours, &childs, &inheritable, 0)) return false;
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// The child's input: a pipe whose read end it inherits and whose write end
// stays ours, never inheritable, not even for a moment. A named pipe rather
// than CreatePipe's, because only such a pipe takes overlapped writes, and
// only an overlapped write can be given up when another thread closes the
// input while the write waits for room. The name is this process's and a
// serial number, the instance the only one of its name, so that no one else
// can take the child's place.
bool make_stdin_pipe(HANDLE& ours, HANDLE& childs) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\sonavel-stdin-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    ours = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kStdinPipeSize, 0, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        ours = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    childs = CreateFileW(name.c_str(), GENERIC_READ, 0, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (childs == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        close_handle(ours);
        childs = nullptr;
        SetLastError(error);
        return false;
    }
    return true;
}

// A write end's errors that mean the reader has gone.
bool reader_gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

HANDLE open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

// Asks Windows to end the process and everything it started; the job object
// already does that, this also reaches what escaped the job. What taskkill
// finds does not matter; the handle of its process, given back (null when it
// could not start), is for the destructor to wait on.
HANDLE run_taskkill(DWORD pid) {
    wchar_t system_dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring program = std::wstring(system_dir, length) + L"\\taskkill.exe";
    std::wstring command = L"taskkill.exe /F /T /PID " + std::to_wstring(pid);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// How long a destructor waits for taskkill before it lets the id go anyway.
constexpr DWORD kTaskkillWaitMs = 10'000;
// How often a start that fails with the system's internal error is tried,
// and the pause between tries.
constexpr int START_ATTEMPTS = 3;
constexpr DWORD START_RETRY_PAUSE_MS = 20;

}  // namespace

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;  // holds the child and everything it starts
    DWORD pid = 0;
    HANDLE taskkill = nullptr;  // the taskkill that terminate() started, if any
    HANDLE stderr_read = nullptr;
    HANDLE stdout_read = nullptr;
    std::mutex mutex;
    bool waited = false;
    int exit_code = 0;

    // Standard input (StdinMode::pipe): our end, the event its writes
    // signal, and one set once the input is closed, to end a write that
    // waits for room. A close while a write is under way leaves the handles
    // to the writer, which closes them on its way out.
    HANDLE stdin_write = nullptr;
    HANDLE stdin_written = nullptr;
    HANDLE stdin_closing = nullptr;
    std::mutex stdin_mutex;
    bool stdin_writing = false;
    std::atomic<bool> stdin_closed{false};

    void close_stdin_handles() {
        close_handle(stdin_write);
        close_handle(stdin_written);
        close_handle(stdin_closing);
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
    auto impl = std::make_unique<Impl>();
    HANDLE child_stdin = nullptr;
    bool stdin_ok = true;
    if (stdin_mode == StdinMode::pipe) {
        impl->stdin_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        impl->stdin_closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stdin_ok = impl->stdin_written != nullptr && impl->stdin_closing != nullptr &&
                   make_stdin_pipe(impl->stdin_write, child_stdin);
    } else {
        child_stdin = open_null_device(GENERIC_READ);
    }
    HANDLE child_stdout = nullptr;
    HANDLE child_stderr = nullptr;
    const auto close_child_ends = [&] {
        close_handle(child_stdin);
        close_handle(child_stdout);
        close_handle(child_stderr);
    };
    bool pipes_ok = make_pipe(impl->stderr_read, child_stderr);
    if (stdout_mode == StdoutMode::capture)
        pipes_ok = pipes_ok && make_pipe(impl->stdout_read, child_stdout);
    else
        child_stdout = open_null_device(GENERIC_WRITE);
    if (!stdin_ok || !pipes_ok || child_stdin == INVALID_HANDLE_VALUE ||
        child_stdout == INVALID_HANDLE_VALUE) {
        error = {StartError::Kind::other,
                 "Could not create a pipe: " + describe_win32_error(GetLastError())};
        close_child_ends();
        close_handle(impl->stderr_read);
        close_handle(impl->stdout_read);
        impl->close_stdin_handles();
        return nullptr;
    }

    // Only these three handles go to the child, so that a child started by
    // another thread at the same moment never holds our pipes open.
    HANDLE inherited[] = {child_stdin, child_stdout, child_stderr};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::string attribute_buffer(attribute_size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    const bool have_list =
        InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_stdin;
    startup.StartupInfo.hStdOutput = child_stdout;
    startup.StartupInfo.hStdError = child_stderr;
    if (have_list) startup.lpAttributeList = attributes;

    const std::wstring program = widen(argv[0]);
    std::wstring command_line = widen(windows_command_line(argv));
    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so that nothing it starts escapes.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // Wine's CreateProcessW now and then fails with ERROR_INTERNAL_ERROR when
    // several programs start at once (about one start in 400 with six
    // batches side by side), for the same program that starts the next
    // moment; no real failure to start gives that error, so it is tried again.
    BOOL started = FALSE;
    DWORD start_error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (attempt > 0) Sleep(START_RETRY_PAUSE_MS);
        started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 flags, nullptr, nullptr, &startup.StartupInfo, &info);
        start_error = GetLastError();
        if (started || start_error != ERROR_INTERNAL_ERROR) break;
    }
    if (have_list) DeleteProcThreadAttributeList(attributes);
    close_child_ends();
    if (!started) {
        close_handle(impl->stderr_read);
        close_handle(impl->stdout_read);
        impl->close_stdin_handles();
        const bool missing =
            start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND;
        error = {missing ? StartError::Kind::program_not_found : StartError::Kind::other,
                 "Could not start \"" + argv[0] + "\": " + describe_win32_error(start_error)};
        return nullptr;
    }

    impl->job = CreateJobObjectW(nullptr, nullptr);
    if (impl->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(impl->job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        if (!AssignProcessToJobObject(impl->job, info.hProcess)) close_handle(impl->job);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    impl->process = info.hProcess;
    impl->pid = info.dwProcessId;
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
    terminate();
    wait();
    // taskkill looks for the tree by our child's id, which Windows may give
    // to a new process once our handle closes; holding the handle until
    // taskkill has ended keeps it from killing a stranger given that id,
    // another batch's ffmpeg for one.
    if (impl_->taskkill != nullptr) {
        WaitForSingleObject(impl_->taskkill, kTaskkillWaitMs);
        close_handle(impl_->taskkill);
    }
    close_handle(impl_->stderr_read);
    close_handle(impl_->stdout_read);
    impl_->close_stdin_handles();
    close_handle(impl_->job);
    close_handle(impl_->process);
}

namespace {

std::optional<std::string> read_chunk(HANDLE& pipe) {
    if (pipe == nullptr) return std::nullopt;
    std::string chunk;
    if (!read_some(pipe, chunk)) {
        close_handle(pipe);
        return std::nullopt;
    }
    return chunk;
}

}  // namespace

std::optional<std::string> ChildProcess::read_stderr() { return read_chunk(impl_->stderr_read); }

std::optional<std::string> ChildProcess::read_stdout() { return read_chunk(impl_->stdout_read); }

CapturedOutput ChildProcess::read_all() {
    CapturedOutput output;
    // Both streams at once, so that a child filling one pipe never blocks.
    std::exception_ptr stdout_failure;
    std::thread stdout_reader([&] {
        try {
            std::string chunk;
            while (impl_->stdout_read != nullptr && read_some(impl_->stdout_read, chunk))
                output.standard_output += chunk;
        } catch (...) {
            stdout_failure = std::current_exception();
        }
    });
    try {
        while (auto chunk = read_stderr()) output.standard_error += *chunk;
    } catch (...) {
        terminate();
        stdout_reader.join();
        throw;
    }
    stdout_reader.join();
    close_handle(impl_->stdout_read);
    if (stdout_failure) std::rethrow_exception(stdout_failure);
    return output;
}

bool ChildProcess::write_stdin(std::string_view bytes) {
    HANDLE pipe = nullptr;
    HANDLE written_event = nullptr;
    HANDLE closing = nullptr;
    {
        std::lock_guard lock(impl_->stdin_mutex);
        if (impl_->stdin_closed || impl_->stdin_write == nullptr) return false;
        if (bytes.empty()) return true;
        impl_->stdin_writing = true;
        pipe = impl_->stdin_write;
        written_event = impl_->stdin_written;
        closing = impl_->stdin_closing;
    }
    struct Leave {
        Impl& impl;
        ~Leave() {
            std::lock_guard lock(impl.stdin_mutex);
            impl.stdin_writing = false;
            if (impl.stdin_closed) impl.close_stdin_handles();
        }
    } leave{*impl_};

    while (!bytes.empty()) {
        // A close from another thread ends the write even while there is room.
        if (impl_->stdin_closed) return false;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kStdinPipeSize));
        OVERLAPPED overlapped{};
        overlapped.hEvent = written_event;
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data(), size, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (reader_gone(error)) return false;
            if (error != ERROR_IO_PENDING)
                throw std::system_error(static_cast<int>(error), std::system_category(),
                                        "WriteFile");
            // Full: wait for room, or for a close from another thread.
            const HANDLE events[] = {written_event, closing};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(pipe, &overlapped);
                // The write may have finished meanwhile; either way the
                // input is closed, and the buffer must outlive the write.
                GetOverlappedResult(pipe, &overlapped, &written, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(pipe, &overlapped, &written, TRUE)) {
            const DWORD error = GetLastError();
            if (reader_gone(error)) return false;
            throw std::system_error(static_cast<int>(error), std::system_category(), "WriteFile");
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void ChildProcess::close_stdin() {
    std::lock_guard lock(impl_->stdin_mutex);
    if (impl_->stdin_closed) return;
    impl_->stdin_closed = true;
    if (impl_->stdin_writing)
        SetEvent(impl_->stdin_closing);
    else
        impl_->close_stdin_handles();
}

bool ChildProcess::running() { return WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT; }

void ChildProcess::terminate() {
    {
        std::lock_guard lock(impl_->mutex);
        // The process handle stays open until the destructor, so the id
        // cannot be reused meanwhile.
        if (!impl_->waited && running()) {
            if (impl_->job != nullptr) TerminateJobObject(impl_->job, 1);
            if (impl_->taskkill == nullptr) impl_->taskkill = run_taskkill(impl_->pid);
            TerminateProcess(impl_->process, 1);
        }
    }
    // After the kill: an encoder that saw the end of its input first could
    // still finish a file that was meant to be abandoned.
    close_stdin();
}

long long ChildProcess::pid() const { return impl_->pid; }

int ChildProcess::wait() {
    WaitForSingleObject(impl_->process, INFINITE);
    std::lock_guard lock(impl_->mutex);
    if (!impl_->waited) {
        DWORD code = 1;
        GetExitCodeProcess(impl_->process, &code);
        impl_->exit_code = static_cast<int>(code);
        impl_->waited = true;
    }
    return impl_->exit_code;
}

std::optional<int> ChildProcess::killed_from_outside() { return std::nullopt; }

std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

}  // namespace sonavel::platform
