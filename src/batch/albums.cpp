#include "batch/albums.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "audio/input_description.h"
#include "audio/loudness_meter.h"
#include "batch/file_walk.h"
#include "batch/tagging.h"
#include "core/constants.h"
#include "platform/paths.h"

namespace sonavel::batch {

namespace {

// The channels of the stream `info` describes; 0 where it is not known.
int channels_of(const std::optional<audio::AudioInfo>& info) {
    if (!info) return 0;
    const auto channels = info->stream.find("channels");
    return channels == info->stream.end() ? 0 : std::atoi(channels->second.c_str());
}

}  // namespace

// Cuts the base name off by its length, so the result is a view into `path` and lives no longer
// than it; the constructor copies it into a string. A bare "a.wav" gives an empty folder.
std::string_view album_folder(std::string_view path) {
    const std::string_view name = base_name(path);
    std::string_view folder = path.substr(0, path.size() - name.size());
    // "/music/a.wav" -> "/music", but "/a.wav" -> "/"
    if (folder.size() > 1) folder.remove_suffix(1);
    return folder;
}

AlbumFigures album_figures(const std::vector<const audio::LoudnessReading*>& readings,
                           const audio::DeliverySpec& spec, std::string_view peak_handling,
                           const std::vector<int>& channels) {
    AlbumFigures figures;
    figures.files = readings.size();
    switch (spec.type) {
        case audio::NormalizationType::loudness: {
            // A mono track that counts as dual mono counts so in the album
            // too: each of its blocks 3 dB louder, as if played on two
            // loudspeakers, so that one gain brings the album where each of
            // its tracks would go alone.
            std::vector<audio::LoudnessReading> counted;
            counted.reserve(readings.size());
            std::vector<const audio::LoudnessReading*> pooled;
            for (std::size_t i = 0; i < readings.size(); ++i) {
                const double offset =
                    i < channels.size() ? audio::dual_mono_offset_db(spec, channels[i]) : 0.0;
                if (offset == 0.0) {
                    pooled.push_back(readings[i]);
                    continue;
                }
                audio::LoudnessReading& louder = counted.emplace_back();
                louder.block_lufs = readings[i]->block_lufs;
                for (float& block : louder.block_lufs) block += static_cast<float>(offset);
                pooled.push_back(&louder);
            }
            figures.lufs = audio::pooled_loudness(pooled);
            break;
        }
        case audio::NormalizationType::rms: {
            // The power mean of all their samples, each file weighing as
            // long as it lasts.
            double energy = 0, seconds = 0;
            for (const auto* reading : readings) {
                const double length = reading->duration_seconds.value_or(0.0);
                if (std::isfinite(reading->levels.rms_dbfs))
                    energy += std::pow(10.0, reading->levels.rms_dbfs / 10.0) * length;
                seconds += length;
            }
            if (energy > 0 && seconds > 0) figures.lufs = 10.0 * std::log10(energy / seconds);
            break;
        }
        case audio::NormalizationType::peak:
            break;  // the highest peak, below
    }
    for (const auto* reading : readings)
        figures.true_peak_dbtp = std::max(figures.true_peak_dbtp, audio::peak_of(spec, *reading));
    if (spec.type == audio::NormalizationType::peak) figures.lufs = figures.true_peak_dbtp;
    figures.gain_db = spec.target - figures.lufs;
    if (peak_handling == constants::PEAK_HANDLING_LOWER)
        figures.gain_db =
            std::min(figures.gain_db, audio::ceiling_of(spec) - figures.true_peak_dbtp);
    return figures;
}

std::string album_line(std::string_view folder, const AlbumFigures& figures,
                       const audio::DeliverySpec& spec) {
    const std::string level = spec.type == audio::NormalizationType::rms
                                  ? audio::format_fixed(figures.lufs, 2) + " dBFS RMS, "
                              : spec.type == audio::NormalizationType::peak
                                  ? ""
                                  : audio::format_fixed(figures.lufs, 2) + " LUFS, ";
    return "--> Album: " + std::to_string(figures.files) +
           (figures.files == 1 ? " file in " : " files in ") + std::string(folder) + ", " + level +
           audio::format_fixed(figures.true_peak_dbtp, 2) + " " + audio::ceiling_unit(spec) +
           "; gain " + audio::format_fixed(figures.gain_db, 2) + " dB\n";
}

BatchJobs::BatchJobs(BatchSettings settings, std::vector<std::string> files,
                     std::vector<std::string> outputs)
    : settings_(std::move(settings)),
      files_(std::move(files)),
      outputs_(std::move(outputs)),
      albums_(settings_.album_gain && (measured_as_analysis() || settings_.mode == "linear")) {
    if (!albums_) return;
    std::map<std::string, std::size_t> by_folder;  // the folder's identity -> its album
    album_of_.resize(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        // A video is no album's track: its sound keeps its own gain.
        if (constants::is_video_file(files_[i])) {
            album_of_[i] = NO_ALBUM;
            continue;
        }
        const std::string folder(album_folder(files_[i]));
        const auto [entry, fresh] =
            by_folder.emplace(platform::same_file_key(folder), album_list_.size());
        if (fresh) album_list_.push_back({folder, {}, {}, std::nullopt});
        album_list_[entry->second].files.push_back(i);
        album_of_[i] = entry->second;
    }
    if (measured_as_analysis()) {
        analyzed_.resize(files_.size());
        stamps_.resize(files_.size());
    } else
        measured_.resize(files_.size());
}

Scheduler::FileJob BatchJobs::job() {
    return [this](audio::FFMpegProcessor& processor, std::size_t index) {
        audio::ProcessResult result = run(processor, index);
        // Right after its decode, while the file is still in the system's
        // cache; an input that failed is named all the same.
        const bool output = settings_.task_type == "normalize";
        if (settings_.fingerprint && settings_.task_type != "tag" &&
            (result.return_code == 0 || !output)) {
            result.fingerprint = core::fingerprint_file(
                !output ? files_[index]
                : index < outputs_.size()
                    ? outputs_[index]
                    : output_path_for(files_[index], settings_.output_format));
        }
        return result;
    };
}

Scheduler::Preparation BatchJobs::preparation() {
    if (!albums_) return {};
    return {[this](audio::FFMpegProcessor& processor, std::size_t index) {
                return prepare(processor, index);
            },
            [this] { settle_albums(); }};
}

audio::ProcessResult BatchJobs::prepare(audio::FFMpegProcessor& processor, std::size_t index) {
    if (album_of_[index] == NO_ALBUM) return {};
    if (measured_as_analysis()) {
        if (settings_.task_type == "gain") {
            auto measured = lossless::measure(processor, files_[index]);
            analyzed_[index] = std::move(measured.analysis);
            stamps_[index] = measured.stamp;
        } else {
            analyzed_[index] = processor.analyze(files_[index]);
        }
        return analyzed_[index].return_code == 0 ? audio::ProcessResult{} : analyzed_[index];
    }
    processor.user_filters = settings_.filters;
    processor.max_limiting_db = settings_.max_limiting_db;
    return processor.measure(files_[index], codec_of(settings_, files_[index]),
                             output_format_of(settings_, files_[index]), settings_.mastering_preset,
                             measured_[index], "", output_rate_of(settings_),
                             output_channels_of(settings_));
}

void BatchJobs::settle_albums() {
    const bool analysis = measured_as_analysis();
    for (Album& album : album_list_) {
        std::vector<const audio::LoudnessReading*> readings;
        // A file is written with its input's channels (none is mixed down
        // to mono), which is what dual mono counts.
        std::vector<int> channels;
        // A file whose measurement failed has ended already; the album is
        // the files that remain.
        for (const std::size_t i : album.files) {
            const audio::LoudnessReading* reading = nullptr;
            // A silent file adds no block; an album of silence has no figures.
            if (analysis && analyzed_[i].return_code == 0 && analyzed_[i].input_loudness &&
                analyzed_[i].input_loudness->measurable())
                reading = &*analyzed_[i].input_loudness;
            if (!analysis && measured_[i].reading.measurable()) reading = &measured_[i].reading;
            if (!reading) continue;
            readings.push_back(reading);
            channels.push_back(channels_of(
                analysis ? audio::read_input_description(analyzed_[i].text) : measured_[i].info));
            if (analysis || !album.announced_by) album.announced_by = i;
        }
        album.figures = album_figures(readings, album_spec(), settings_.peak_handling, channels);
        // The album's line and each track's row give the gain its tracks
        // take, not the one that would reach the target past the ceiling.
        if (settings_.task_type == "gain" && album.announced_by)
            album.figures.gain_db = lossless::album_gain_db(gain_aim(album));
    }
}

lossless::Aim BatchJobs::gain_aim(const Album& album) const {
    // One gain for the album, held under the ceiling by its loudest peak.
    std::vector<std::string> tracks;
    for (const std::size_t i : album.files) tracks.push_back(files_[i]);
    return lossless::album_aim(gain_settings_of(settings_), tracks, album.figures.lufs,
                               album.figures.true_peak_dbtp);
}

audio::ProcessResult BatchJobs::run(audio::FFMpegProcessor& processor, std::size_t index) {
    const std::string output = index < outputs_.size() ? outputs_[index] : "";
    if (!albums_ || album_of_[index] == NO_ALBUM)
        return run_file(processor, settings_, files_[index], output);
    const Album& album = album_list_[album_of_[index]];
    const std::string line =
        index == album.announced_by ? album_line(album.folder, album.figures, album_spec()) : "";
    audio::ProcessResult result;
    if (measured_as_analysis()) {
        result = std::move(analyzed_[index]);
        if (index == album.announced_by) {
            if (processor.update_callback) processor.update_callback(line);
            result.text += line;
        }
        if (settings_.task_type == "tag") {
            std::optional<AlbumTagFigures> figures;
            if (album.announced_by) figures = {album.figures.lufs, album.figures.true_peak_dbtp};
            result = tag_measured_file(std::move(result), files_[index], figures,
                                       processor.update_callback);
        } else if (settings_.task_type == "gain") {
            // Measured with its album; an album of silence leaves each
            // file to its own aim.
            lossless::GainPlan plan{files_[index], gain_settings_of(settings_),
                                    lossless::Measured{std::move(result), stamps_[index]},
                                    std::nullopt};
            if (album.announced_by) plan.album = gain_aim(album);
            result = lossless::run_file(processor, std::move(plan));
        } else {
            add_existing_tags(result, files_[index], processor.update_callback);
        }
    } else {
        if (index == album.announced_by && processor.update_callback)
            processor.update_callback(line);
        result = run_file(processor, settings_, files_[index], output, &measured_[index],
                          album.figures.gain_db);
        // The measurement's blocks and series are not needed any more.
        measured_[index] = {};
        if (index == album.announced_by) result.text = line + result.text;
    }
    if (album.announced_by) {
        result.album_lufs = album.figures.lufs;
        result.album_gain_db = album.figures.gain_db;
    }
    return result;
}

}  // namespace sonavel::batch
