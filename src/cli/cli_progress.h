// The line sonavel-cli redraws on a terminal while a run goes on: how much
// of the run's sound is done, how long it has taken and is likely to take
// still, and, while only a few files run, what each of them is doing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"

namespace sonavel::cli {

// One file of a run as its progress counts it.
struct FileProgress {
    enum class State { waiting, running, finished };

    std::string name;  // as the line shows it
    State state = State::waiting;
    // How long its sound lasts, where known: read from its header before
    // the run, or as its first FFmpeg program told.
    std::optional<double> length_seconds;
    // What its processor last told, once it has.
    std::optional<audio::WorkProgress> work;
    // The share of its work done, 0 to 1, and where it stood as the step
    // now running began.
    double done = 0;
    double step_start = 0;
    // When the program now running began its pass over the sound, in
    // seconds into the run.
    double pass_began_seconds = 0;
};

// The steps of a file's work: measuring, rendering and checking for a
// normalization; the other commands only measure.
int steps_of(const std::string& command);

// Takes what a file's processor told into `file`, whose work has `steps`
// steps (see steps_of). A step takes an equal part of what the file has
// left when it begins (a check half of it), so that a step no one could
// foresee (a correction's second render and its check, a video's next
// track) moves the share on rather than back, and only the file's end takes
// it to the whole. `now_seconds` is the time into the run.
void take_work(FileProgress& file, const audio::WorkProgress& work, int steps, double now_seconds);

// The files at once at most, each shown with its step and position.
inline constexpr std::size_t SHOWN_RUNNING_FILES = 3;

// The line for `files` (in the run's order), `files_at_once` of which may
// run together, `elapsed_seconds` into the run, within `columns` (the last
// one left free, so that the terminal never wraps it): the share done
// weighed by the files' lengths (a file of unknown length counted as long
// as the known ones are on average), the files done, the time taken, and
// the time left once the work done so far says enough of the pace (never
// less than a running pass over a sound still needs at its own pace). Where no
// more than SHOWN_RUNNING_FILES can run at once (few at a time, or the last
// files of the run), each running file is named with its step and position
// instead of being counted; a name is shortened before any figure is left
// out.
std::string progress_line(const std::vector<FileProgress>& files, std::size_t files_at_once,
                          double elapsed_seconds, std::size_t columns);

// "04:12", or "1:04:12" from an hour on.
std::string clock_text(double seconds);

}  // namespace sonavel::cli
