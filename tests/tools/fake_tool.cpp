// A stand-in for the FFmpeg programs, driven by its own arguments, so that the
// process runner can be tested without FFmpeg. Actions run in order:
//   err TEXT      write TEXT to stderr (escapes: \r \n \t \\ \xHH)
//   out TEXT      write TEXT to stdout
//   sleep MS      sleep MS milliseconds
//   pidfile PATH  write this process's id to PATH
//   spawn PATH    start a grandchild that writes its id to PATH and sleeps 60 s
//   exit CODE     exit with CODE
//   output TEXT   write TEXT to the file named by the last argument of the
//                 call, as ffmpeg writes its output (not when that is "-")
// Without an exit action the tool exits with 0.
//
// Copied or linked under another name (say "ffprobe"), it cannot take its
// actions from the arguments, which the caller chooses. It then reads them from
// the file "<its path>.actions", one argument a line, and appends the
// arguments it was called with to "<its path>.calls": one call a line,
// arguments separated by tabs, with tab, line feed, carriage return and
// backslash escaped as \t \n \r \\.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        switch (code) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x':
                out +=
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
                break;
            default:
                out += code;
                break;
        }
    }
    return out;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

long long own_pid() {
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

bool spawn_grandchild(const char* self, const std::string& pid_file) {
#ifdef _WIN32
    std::string command = std::string("\"") + self + "\" pidfile \"" + pid_file + "\" sleep 60000";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
#else
    std::string exe = "/proc/self/exe";
    const char* args[] = {self, "pidfile", pid_file.c_str(), "sleep", "60000", nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(args), environ) == 0;
#endif
}

std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> actions(argv + 1, argv + argc);
    const std::string self = argv[0];
    if (std::ifstream script{self + ".actions"}) {
        std::ofstream calls(self + ".calls", std::ios::app | std::ios::binary);
        for (int i = 1; i < argc; ++i) calls << (i > 1 ? "\t" : "") << escape(argv[i]);
        calls << '\n';
        actions.clear();
        for (std::string line; std::getline(script, line);) actions.push_back(line);
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::string_view action = actions[i];
        const char* value = i + 1 < actions.size() ? actions[i + 1].c_str() : "";
        ++i;
        if (action == "err") {
            write_all(stderr, unescape(value));
        } else if (action == "out") {
            write_all(stdout, unescape(value));
        } else if (action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value)));
        } else if (action == "pidfile") {
            std::ofstream(value) << own_pid() << '\n';
        } else if (action == "spawn") {
            if (!spawn_grandchild(argv[0], value)) return 90;
        } else if (action == "output") {
            const std::string target = argv[argc - 1];
            if (target != "-") std::ofstream(target, std::ios::binary) << unescape(value);
        } else if (action == "exit") {
            return std::atoi(value);
        } else {
            std::fprintf(stderr, "fake_tool: unknown action %s\n", actions[i - 1].c_str());
            return 99;
        }
    }
    return 0;
}
