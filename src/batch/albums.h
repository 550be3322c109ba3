// Album gain: the files of one folder get one gain, so that an album keeps
// the levels between its tracks and meets the target as a whole.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "batch/batch_files.h"
#include "batch/scheduler.h"
#include "lossless/gain.h"
#include "platform/files.h"

namespace sonavel::batch {

// The album a file belongs to: the folder it lies in, as its path writes it.
std::string_view album_folder(std::string_view path);

struct AlbumFigures {
    std::size_t files = 0;
    // All its files as one programme, in the type's terms: the loudness of
    // all their blocks gated together, the power mean of their samples, or
    // their highest peak.
    double lufs = -INFINITY;
    double true_peak_dbtp = -INFINITY;  // the highest of its files (as the ceiling counts peaks)
    double gain_db = 0;                 // the one gain of all its files
};

// The album of the files `readings` measured: the gain brings it to the
// specification's target; with the "lower" peak handling it is lowered so
// far that the album's highest peak sits at the ceiling (with "limit" and
// "dynamic" each file over the ceiling is handled alone). `channels[i]` is
// how many channels readings[i] is written with (none given: not known),
// for a specification that counts a mono file as dual mono.
AlbumFigures album_figures(const std::vector<const audio::LoudnessReading*>& readings,
                           const audio::DeliverySpec& spec, std::string_view peak_handling,
                           const std::vector<int>& channels = {});

// "--> Album: 12 files in <folder>, -14.20 LUFS, -0.10 dBTP; gain -1.80 dB\n"
std::string album_line(std::string_view folder, const AlbumFigures& figures,
                       const audio::DeliverySpec& spec);

// What the scheduler runs for a batch: each file on its own, or with album
// gain (analyses, tag batches and linear normalizations) every file measured
// first, and
// then each album's files with the album's figures. The album's line comes
// with the text of its first file in a normalization (before any render)
// and of its last in an analysis (after all its figures).
class BatchJobs {
  public:
    // `outputs[i]` is where files[i] is written; none: beside each file.
    BatchJobs(BatchSettings settings, std::vector<std::string> files,
              std::vector<std::string> outputs = {});

    Scheduler::FileJob job();
    // Nothing to prepare without album gain.
    Scheduler::Preparation preparation();

  private:
    struct Album {
        std::string folder;
        std::vector<std::size_t> files;  // in list order
        AlbumFigures figures;
        // The file whose text carries the album's line: the first one a
        // normalization renders, the last one an analysis measured.
        std::optional<std::size_t> announced_by;
    };

    audio::ProcessResult run(audio::FFMpegProcessor& processor, std::size_t index);
    audio::ProcessResult prepare(audio::FFMpegProcessor& processor, std::size_t index);
    void settle_albums();
    // The lossless gain of an album's tracks.
    lossless::Aim gain_aim(const Album& album) const;
    // An analysis and a tag batch measure alike; a normalization measures
    // the signal it will write.
    bool measured_as_analysis() const {
        return settings_.task_type == "analyze" || settings_.task_type == "tag" ||
               settings_.task_type == "gain";
    }

    // Loudness tags always tell integrated loudness and true peak.
    audio::DeliverySpec album_spec() const {
        return settings_.task_type == "tag"
                   ? audio::custom_spec(settings_.spec.target, settings_.spec.ceiling)
                   : settings_.spec;
    }

    const BatchSettings settings_;
    const std::vector<std::string> files_;
    const std::vector<std::string> outputs_;
    const bool albums_;
    std::vector<Album> album_list_;
    // File index -> album index; NO_ALBUM for a video.
    static constexpr std::size_t NO_ALBUM = static_cast<std::size_t>(-1);
    std::vector<std::size_t> album_of_;
    // Filled by each file's own preparation, read once all are done.
    std::vector<audio::InputMeasurement> measured_;
    std::vector<audio::ProcessResult> analyzed_;
    // A lossless gain batch's: each file's stamp from before it was measured.
    std::vector<std::optional<platform::FileStamp>> stamps_;
};

}  // namespace sonavel::batch
