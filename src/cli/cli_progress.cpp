#include "cli/cli_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace sonavel::cli {

namespace {

using Step = audio::WorkProgress::Step;

// Until the run is this far, its pace says too little to tell the time left
// from: the first files' start-up or a first quick step would make a guess
// of it, not an estimate.
constexpr double ESTIMATE_AFTER_SECONDS = 3.0;
constexpr double ESTIMATE_AFTER_SHARE = 0.02;
// The same for the pace of one pass over a sound, whose program's start
// weighs on its first seconds.
constexpr double PACE_AFTER_SHARE = 0.05;
// A file's name shortened to fewer columns than this tells too little (the
// files of a batch often share their first words), and its file's part of
// the line is left out instead.
constexpr std::size_t SHORTEST_NAME = 10;
constexpr std::string_view SEPARATOR = " \u00b7 ";
constexpr std::string_view ELLIPSIS = "\u2026";

const char* step_name(Step step) {
    switch (step) {
        case Step::measuring:
            return "measuring";
        case Step::rendering:
            return "rendering";
        case Step::checking:
            return "checking";
    }
    return "";
}

// The length of one UTF-8 sequence from its first byte; 1 for a stray byte.
std::size_t sequence_length(unsigned char first) {
    if (first >= 0xF0 && first < 0xF8) return 4;
    if (first >= 0xE0) return first < 0xF0 ? 3 : 1;
    if (first >= 0xC0) return 2;
    return 1;
}

// The ideographs, Hangul and emoji a terminal gives two columns.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns of the character at `at` of `text`, and its bytes.
std::pair<std::size_t, std::size_t> character_at(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    const std::size_t length = std::min(sequence_length(first), text.size() - at);
    if (length == 1) return {1, 1};
    char32_t c = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (text[at + i] & 0x3F);
    return {wide(c) ? 2 : 1, length};
}

std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [width, length] = character_at(text, at);
        columns += width;
        at += length;
    }
    return columns;
}

// `text` in at most `columns`, its end replaced by an ellipsis where it
// does not fit.
std::string shortened(std::string_view text, std::size_t columns) {
    if (columns_of(text) <= columns) return std::string(text);
    if (columns == 0) return "";
    std::string kept;
    std::size_t used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [width, length] = character_at(text, at);
        if (used + width > columns - 1) break;
        kept.append(text.substr(at, length));
        used += width;
        at += length;
    }
    // "Chapter 01 -…", not "Chapter 01 - …".
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    return kept + std::string(ELLIPSIS);
}

// What a running file is doing, after its name: "rendering 07:48/19:03",
// or without the length "rendering 07:48".
std::string doing(const FileProgress& file, bool with_length) {
    if (!file.work) return "";
    std::string text = std::string(" ") + step_name(file.work->step);
    if (file.work->done_seconds) {
        text += ' ';
        text += clock_text(*file.work->done_seconds);
        // The header's length is exact, ffmpeg's in hundredths and read
        // short of its rounding: shown to the nearest second, a file of
        // 19:03 is not taken for one of 19:02.
        if (const auto length =
                file.length_seconds ? file.length_seconds : file.work->length_seconds;
            length && with_length) {
            text += '/';
            text += clock_text(std::round(*length));
        }
    }
    return text;
}

// The running files' parts of the line within `columns`, their names
// shortened as far as needed, the shortest names first given their whole;
// nothing where a name would have to be shorter than SHORTEST_NAME.
std::optional<std::string> running_parts(const std::vector<const FileProgress*>& running,
                                         std::size_t columns, bool with_length) {
    std::size_t fixed = 0;
    std::vector<std::string> doings;
    for (const auto* file : running) {
        doings.push_back(doing(*file, with_length));
        fixed += columns_of(SEPARATOR) + columns_of(doings.back());
    }
    if (fixed > columns) return std::nullopt;
    std::size_t left = columns - fixed;
    std::vector<std::size_t> order(running.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, {}, [&](std::size_t i) { return columns_of(running[i]->name); });
    std::vector<std::size_t> given(running.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const std::size_t whole = columns_of(running[i]->name);
        given[i] = std::min(whole, left / (order.size() - k));
        if (given[i] < std::min(whole, SHORTEST_NAME)) return std::nullopt;
        left -= given[i];
    }
    std::string text;
    for (std::size_t i = 0; i < running.size(); ++i)
        text += std::string(SEPARATOR) + shortened(running[i]->name, given[i]) + doings[i];
    return text;
}

}  // namespace

int steps_of(const std::string& command) { return command == "normalize" ? 3 : 1; }

void take_work(FileProgress& file, const audio::WorkProgress& work, int steps, double now_seconds) {
    const bool new_step = !file.work || file.work->step != work.step;
    if (new_step) file.step_start = file.done;
    // A step's next program starts over from the beginning of the sound.
    if (new_step || (work.done_seconds && file.work->done_seconds &&
                     *work.done_seconds < *file.work->done_seconds))
        file.pass_began_seconds = now_seconds;
    file.work = work;
    if (!file.length_seconds && work.length_seconds && *work.length_seconds > 0)
        file.length_seconds = work.length_seconds;
    // Measuring has every step before it. A check may be followed by a
    // correction's render and its check, so it takes half of what is left,
    // not all of it, and a correction still moves the share on.
    const int steps_left =
        steps > 1 && work.step == Step::checking
            ? 2
            : std::max(1, steps - std::min(static_cast<int>(work.step), steps - 1));
    const double length = work.length_seconds.value_or(file.length_seconds.value_or(0));
    const double within =
        work.done_seconds && length > 0 ? std::clamp(*work.done_seconds / length, 0.0, 1.0) : 0;
    file.done = std::max(file.done, file.step_start + (1 - file.step_start) * within / steps_left);
}

std::string progress_line(const std::vector<FileProgress>& files, std::size_t files_at_once,
                          double elapsed_seconds, std::size_t columns) {
    double known_seconds = 0;
    std::size_t known = 0;
    for (const auto& file : files)
        if (file.length_seconds && *file.length_seconds > 0) {
            known_seconds += *file.length_seconds;
            ++known;
        }
    // Until some length is known every file weighs the same.
    const double stand_in = known > 0 ? known_seconds / static_cast<double>(known) : 1.0;
    double whole = 0, done = 0;
    std::size_t finished = 0;
    std::vector<const FileProgress*> running;
    for (const auto& file : files) {
        const double weight = known > 0 && file.length_seconds && *file.length_seconds > 0
                                  ? *file.length_seconds
                                  : stand_in;
        whole += weight;
        if (file.state == FileProgress::State::finished) {
            ++finished;
            done += weight;
        } else {
            done += weight * std::clamp(file.done, 0.0, 1.0);
        }
        if (file.state == FileProgress::State::running) running.push_back(&file);
    }
    const double share = whole > 0 ? done / whole : 1.0;
    const bool all_done = finished == files.size();
    // 100% is for a run with nothing left to do.
    const int percent = all_done ? 100 : std::min(99, static_cast<int>(std::floor(share * 100)));
    std::optional<double> left;
    if (!all_done && elapsed_seconds >= ESTIMATE_AFTER_SECONDS && share >= ESTIMATE_AFTER_SHARE) {
        // A step no one foresaw (a correction) comes after the share counted
        // on it; the pass it makes still needs what its own pace says.
        double at_least = 0;
        for (const auto* file : running) {
            if (!file->work || !file->work->done_seconds || *file->work->done_seconds <= 0)
                continue;
            const double length =
                file->work->length_seconds.value_or(file->length_seconds.value_or(0));
            const double done_seconds = *file->work->done_seconds;
            if (length > done_seconds && done_seconds >= PACE_AFTER_SHARE * length)
                at_least = std::max(at_least, (length - done_seconds) *
                                                  (elapsed_seconds - file->pass_began_seconds) /
                                                  done_seconds);
        }
        left = std::ceil(std::max(elapsed_seconds * (1 - share) / share, at_least));
    }

    char head_text[16];
    std::snprintf(head_text, sizeof head_text, "[%3d%%", percent);
    const std::string head = head_text;
    const std::string counted =
        head + " " + std::to_string(finished) + "/" + std::to_string(files.size());
    const std::string running_count =
        running.empty() ? "" : ", " + std::to_string(running.size()) + " running";
    const std::string taken = ", " + clock_text(elapsed_seconds);
    const std::string about_left = left ? ", about " + clock_text(*left) + " left" : "";
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    const auto fits = [&](const std::string& line) { return columns_of(line) <= room; };

    // Where few files run, each is named with what it does, rather than
    // counted; where many may, the few that happen to run between two
    // files' ends and starts are counted all the same.
    const std::string core = counted + " done" + taken + about_left;
    if (!running.empty() &&
        std::min(files_at_once, files.size() - finished) <= SHOWN_RUNNING_FILES &&
        running.size() <= SHOWN_RUNNING_FILES && columns_of(core) + 1 <= room)
        // The files' lengths give way before their names would.
        for (const bool with_length : {true, false})
            if (const auto parts = running_parts(running, room - columns_of(core) - 1, with_length))
                return core + *parts + "]";
    for (const std::string& line :
         {counted + " done" + running_count + taken + about_left, core, counted + about_left,
          head + (left ? ", " + clock_text(*left) + " left" : "")})
        if (fits(line + "]")) return line + "]";
    return shortened(head + "]", room);
}

std::string clock_text(double seconds) {
    const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace sonavel::cli
