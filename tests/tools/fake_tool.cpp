// A stand-in for the FFmpeg programs, driven by its own arguments, so that the
// process runner can be tested without FFmpeg. Actions run in order:
//   err TEXT      write TEXT to stderr (escapes: \r \n \t \\ \xHH)
//   out TEXT      write TEXT to stdout
//   meter FIGURES write to stdout a float WAV stream whose figures in
//                 Sonavel's meter are FIGURES, "I=-20.3 TP=-3.5 LRA=6.8":
//                 integrated loudness (-inf: digital silence), true peak,
//                 loudness range; "silence=2.5" puts that many seconds of
//                 digital silence first; "bits=16" rounds every sample to a
//                 step of 16 bits, as a decoded 16-bit file's are. It is as
//                 long as the "time=" of a later err action says (10 s
//                 without one). The word "drums" among FIGURES makes it a
//                 recording of drum hits over a quiet bed instead of a tone,
//                 at the loudness asked for (see meter_stream)
//   errfill N     write N bytes "x" to stderr
//   outfill N     write N lines "y" to stdout
//   incopy TARGET copy stdin as it comes, up to its end, to stdout ("-") or
//                 to the file TARGET, so that a test can see what a program
//                 was handed
//   inoutput -    copy stdin, up to its end, to the file "output" writes (an
//                 encoder that writes what it was handed as its output)
//   incount -     read stdin to its end, then write how many bytes it held
//                 and a line feed to stderr
//   inread N      read N bytes of stdin (fewer at its end), then go on
//   sigpipe -     write "default", "ignored" or "caught" to stdout, for how
//                 this process takes SIGPIPE, and " blocked" after it when
//                 its mask holds it (not on Windows)
//   sleep MS      sleep MS milliseconds
//   pidfile PATH  write this process's id to PATH
//   spawn PATH    start a grandchild that writes its id to PATH and sleeps 60 s
//   interrupt -   send SIGINT to the parent, as Ctrl-C would (not on Windows)
//   note TEXT     append TEXT and a line feed to "<its path>.notes", so that
//                 a test can see in which order the work of calls went
//   exit CODE     exit with CODE
//   exec PATH     become the program PATH with this call's arguments, so that
//                 a test can answer one command and let the real program do
//                 the others (not on Windows)
//   output TEXT   write TEXT to the file named by the argument after "-y",
//                 or else by the last argument of the call, as ffmpeg writes
//                 its output (not when that is "-")
//   if TEXT       run the actions up to the next "if" or "end" only when
//                 TEXT occurs in the call's arguments joined by tabs (with
//                 "&&" between parts, every part must occur), so that one
//                 script can answer different commands differently
//   end -         run every following action again
// Without an exit action the tool exits with 0.
//
// Copied or linked under another name (say "ffprobe"), it cannot take its
// actions from the arguments, which the caller chooses. It then reads them from
// the file "<its path>.actions", one argument a line, and appends the
// arguments it was called with to "<its path>.calls": one call a line,
// arguments separated by tabs, with tab, line feed, carriage return and
// backslash escaped as \t \n \r \\.
//
// Arguments and paths are UTF-8 on every system.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "samples/bs1770_meter.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char code = text[++i];
        if (code == 'r') {
            out += '\r';
        } else if (code == 'n') {
            out += '\n';
        } else if (code == 't') {
            out += '\t';
        } else if (code == 'x') {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += code;
        }
    }
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Reads up to `limit` bytes of stdin, handing each piece to `take`; the
// count read.
template <typename Take>
std::size_t read_stdin(std::size_t limit, Take take) {
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    while (total < limit) {
        const std::size_t n =
            std::fread(buffer.data(), 1, std::min(buffer.size(), limit - total), stdin);
        if (n == 0) break;
        take(buffer.data(), n);
        total += n;
    }
    return total;
}

long long own_pid() {
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

bool spawn_grandchild(const std::string& self, const std::string& pid_file) {
#ifdef _WIN32
    (void)self;  // the program's own path comes from the system
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(module) + L"\" pidfile \"" +
                           sonavel::platform::widen(pid_file) + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(module, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
#else
    const char* args[] = {self.c_str(), "pidfile", pid_file.c_str(), "sleep", "60000", nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(args),
                       environ) == 0;
#endif
}

// What a meter action asks for (see its description above).
struct StreamFigures {
    double lufs = -INFINITY;
    double range_lu = 0;
    double peak = 0;  // linear
    double seconds = 10;
    double silence = 0;
    int bits = 0;
    bool drums = false;
};

// A signal whose figures in Sonavel's meter are the ones asked for: a 5 kHz
// sine (loud for its peak under the K-weighting's shelf) after `silence`
// seconds of digital silence, the first half of the sound `range_lu` above
// the second, scaled to `lufs`, and one sample of `peak` for the true peak;
// digital silence, without the peak, below -70 LUFS. With `drums`, a
// recording instead, scaled to `lufs`, its peak what that makes of it: a
// second of silence, decaying 90 Hz hits every half second over a quiet
// noise bed, each channel's its own, and a fade over the last two seconds.
std::string meter_stream(const StreamFigures& figures) {
    constexpr int RATE = 16000, CHANNELS = 2;
    const auto frames = static_cast<std::size_t>(figures.seconds * RATE);
    const auto quiet = std::min(frames, static_cast<std::size_t>(figures.silence * RATE));
    std::vector<float> samples(frames * CHANNELS, 0.0f);
    const auto drums = [&](double gain) {
        std::uint32_t noise = 12345;
        for (std::size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / RATE;
            const double fade = std::min(1.0, (figures.seconds - t) / 2);
            const double hit =
                0.95 * std::exp(-30 * std::fmod(t, 0.5)) * std::sin(2 * 3.141592653589793 * 90 * t);
            for (int c = 0; c < CHANNELS; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double bed = 0.05 * (2.0 * (noise >> 8) / double(1 << 24) - 1.0);
                samples[n * CHANNELS + c] =
                    t < 1 ? 0.0f : static_cast<float>(gain * fade * (bed + hit));
            }
        }
    };
    const auto fill = [&](double gain) {
        if (figures.drums) return drums(gain);
        for (std::size_t n = quiet; n < frames; ++n) {
            const double level =
                n < quiet + (frames - quiet) / 2 ? 1.0 : std::pow(10.0, -figures.range_lu / 20.0);
            const auto value = static_cast<float>(
                gain * level * std::sin(2 * 3.141592653589793 * 5000.0 * n / RATE));
            samples[n * CHANNELS] = samples[n * CHANNELS + 1] = value;
        }
        // Early, where a single window of the loudness range holds it.
        if (gain > 0 && figures.peak > 0 && frames > quiet + 100)
            samples[(quiet + 100) * CHANNELS] = static_cast<float>(figures.peak);
    };
    const auto loudness = [&] {
        sonavel::samples::Bs1770Meter meter(RATE, CHANNELS);
        meter.add(samples.data(), frames);
        return meter.reading().integrated_lufs;
    };
    fill(0.0);
    if (std::isfinite(figures.lufs) && figures.lufs > -70.0) {
        double gain = 0.1;
        for (int round = 0; round < 3; ++round) {
            fill(gain);
            gain *= std::pow(10.0, (figures.lufs - loudness()) / 20.0);
        }
        fill(gain);
    }
    if (figures.bits > 0) {
        const double step = std::ldexp(1.0, figures.bits - 1);
        for (float& sample : samples)
            sample = static_cast<float>(std::clamp(std::nearbyint(sample * step), -step, step - 1) /
                                        step);
    }
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    std::string stream = "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + "fmt " + le(16, 4) + le(3, 2) +
                         le(CHANNELS, 2) + le(RATE, 4) + le(RATE * 4 * CHANNELS, 4) +
                         le(4 * CHANNELS, 2) + le(32, 2) + "data" + le(0xFFFFFFFF, 4);
    stream.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return stream;
}

// The figure after `name` ("I=") among FIGURES, "-inf" for minus infinity.
std::optional<double> figure_of(const std::string& figures, const std::string& name) {
    for (std::size_t at = 0; at < figures.size();) {
        const auto end = std::min(figures.find(' ', at), figures.size());
        if (figures.compare(at, name.size(), name) == 0) {
            const std::string value = figures.substr(at + name.size(), end - at - name.size());
            return value == "-inf" ? -INFINITY : std::strtod(value.c_str(), nullptr);
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// The programs it stands in for are not built with the address sanitizer, so
// a signal from outside must end it as it ends them. Left to the sanitizer, a
// SIGSEGV that arrives after its start-up is caught and turned into exit code
// 1; one that arrives before still kills, so the code a test saw depended on
// timing.
#if defined(__SANITIZE_ADDRESS__)
#define FAKE_TOOL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_TOOL_UNDER_ASAN 1
#endif
#endif
#ifdef FAKE_TOOL_UNDER_ASAN
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes go out exactly as given: no LF to CR LF translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> call = sonavel::platform::program_arguments(argc, argv);
    std::vector<std::string> actions(call.begin() + 1, call.end());
    const std::string& self = call[0];
    if (std::ifstream script{utf8_path(self + ".actions")}) {
        std::ofstream calls(utf8_path(self + ".calls"), std::ios::app | std::ios::binary);
        for (std::size_t i = 1; i < call.size(); ++i)
            calls << (i > 1 ? "\t" : "") << escape(call[i]);
        calls << '\n';
        actions.clear();
        for (std::string line; std::getline(script, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            actions.push_back(line);
        }
    }
    std::string joined_call;
    for (std::size_t i = 1; i < call.size(); ++i) joined_call += (i > 1 ? "\t" : "") + call[i];
    // Where ffmpeg would write its output.
    const auto y = std::find(call.begin(), call.end(), "-y");
    const std::string output_file = y != call.end() && y + 1 != call.end() ? *(y + 1) : call.back();
    bool active = true;
    for (std::size_t i = 0; i < actions.size(); i += 2) {
        const std::string_view action = actions[i];
        const std::string value = i + 1 < actions.size() ? actions[i + 1] : "";
        if (action == "if") {
            const std::string condition = unescape(value);
            active = true;
            for (std::size_t start = 0; start <= condition.size();) {
                auto stop = condition.find("&&", start);
                if (stop == std::string::npos) stop = condition.size();
                active = active && joined_call.find(condition.substr(start, stop - start)) !=
                                       std::string::npos;
                start = stop + 2;
            }
        } else if (action == "end") {
            active = true;
        } else if (!active) {
            continue;
        } else if (action == "err") {
            write_all(stderr, unescape(value));
        } else if (action == "errfill") {
            write_all(stderr, std::string(std::stoul(value), 'x'));
        } else if (action == "outfill") {
            write_all(stdout, std::string(std::stoul(value), 'y') + "\n");
        } else if (action == "incopy" || action == "inoutput") {
            std::ofstream file;
            if (action == "inoutput" || value != "-") {
                file.open(utf8_path(action == "incopy" ? value : output_file), std::ios::binary);
                if (!file) return 95;
            }
            read_stdin(SIZE_MAX, [&file](const char* data, std::size_t n) {
                if (file.is_open()) {
                    file.write(data, static_cast<std::streamsize>(n));
                    return;
                }
                std::fwrite(data, 1, n, stdout);
                std::fflush(stdout);
            });
        } else if (action == "incount") {
            const std::size_t total = read_stdin(SIZE_MAX, [](const char*, std::size_t) {});
            write_all(stderr, std::to_string(total) + "\n");
        } else if (action == "inread") {
            read_stdin(std::stoull(value), [](const char*, std::size_t) {});
        } else if (action == "sigpipe") {
#ifdef _WIN32
            return 94;
#else
            struct sigaction current {};
            ::sigaction(SIGPIPE, nullptr, &current);
            sigset_t mask;
            ::sigprocmask(SIG_BLOCK, nullptr, &mask);
            write_all(stdout, std::string(current.sa_handler == SIG_DFL   ? "default"
                                          : current.sa_handler == SIG_IGN ? "ignored"
                                                                          : "caught") +
                                  (sigismember(&mask, SIGPIPE) == 1 ? " blocked" : ""));
#endif
        } else if (action == "out") {
            write_all(stdout, unescape(value));
        } else if (action == "meter") {
            double seconds = 10;
            for (std::size_t later = i + 2; later + 1 < actions.size(); later += 2) {
                const std::string err = unescape(actions[later + 1]);
                if (actions[later] == "err" && err.find("time=") != std::string::npos) {
                    int h = 0, m = 0;
                    double sec = 0;
                    if (std::sscanf(err.c_str() + err.find("time=") + 5, "%d:%d:%lf", &h, &m,
                                    &sec) == 3)
                        seconds = h * 3600 + m * 60 + sec;
                    break;
                }
            }
            const double peak_dbtp = figure_of(value, "TP=").value_or(-INFINITY);
            write_all(stdout, meter_stream({
                                  .lufs = figure_of(value, "I=").value_or(-INFINITY),
                                  .range_lu = figure_of(value, "LRA=").value_or(0.0),
                                  .peak = std::pow(10.0, peak_dbtp / 20.0),
                                  .seconds = seconds,
                                  .silence = figure_of(value, "silence=").value_or(0.0),
                                  .bits = static_cast<int>(figure_of(value, "bits=").value_or(0)),
                                  .drums = value.find("drums") != std::string::npos,
                              }));
        } else if (action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value.c_str())));
        } else if (action == "pidfile") {
            std::ofstream(utf8_path(value)) << own_pid() << '\n';
        } else if (action == "spawn") {
            if (!spawn_grandchild(self, value)) return 90;
        } else if (action == "interrupt") {
#ifdef _WIN32
            return 91;
#else
            ::kill(getppid(), SIGINT);
#endif
        } else if (action == "exec") {
#ifdef _WIN32
            return 92;
#else
            std::vector<char*> arguments{const_cast<char*>(value.c_str())};
            for (std::size_t a = 1; a < call.size(); ++a)
                arguments.push_back(const_cast<char*>(call[a].c_str()));
            arguments.push_back(nullptr);
            ::execv(value.c_str(), arguments.data());
            return 93;
#endif
        } else if (action == "note") {
            std::ofstream(utf8_path(self + ".notes"), std::ios::app | std::ios::binary)
                << unescape(value) << '\n';
        } else if (action == "output") {
            if (output_file != "-")
                std::ofstream(utf8_path(output_file), std::ios::binary) << unescape(value);
        } else if (action == "exit") {
            return std::atoi(value.c_str());
        } else {
            std::fprintf(stderr, "fake_tool: unknown action %s\n", actions[i].c_str());
            return 99;
        }
    }
    return 0;
}
