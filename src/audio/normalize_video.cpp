// The normalization of a video's sound: its audio tracks are taken out as
// they are, each is normalized like an audio file, and they go back beside
// the picture, which is copied, never decoded. Only the last step writes
// the picture, into a temporary file beside the output, so a film of
// several GB is copied once on its way.
#include <algorithm>
#include <cmath>

#include "audio/ffmpeg_processor.h"
#include "audio/ffmpeg_text.h"
#include "audio/video_tracks.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::audio {

namespace {

// Removes its files however the normalization ends.
class TemporaryFiles {
  public:
    explicit TemporaryFiles(std::string output_file) : output_(std::move(output_file)) {}
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;
    ~TemporaryFiles() {
        for (const auto& path : paths_) platform::remove_file_quietly(path);
    }

    // "D:/Films/talk-Normalized.mkv" with "track1" and ".mkv" ->
    // "D:/Films/talk-Normalized.track1.temp.mkv".
    std::string add(const std::string& tag, std::string_view extension) {
        const auto name_start = output_.find_last_of("/\\");
        auto dot = output_.rfind('.');
        if (dot == std::string::npos || (name_start != std::string::npos && dot < name_start))
            dot = output_.size();
        std::string path = output_.substr(0, dot);
        if (!tag.empty()) path += "." + tag;
        path += std::string(constants::TEMP_FILE_EXTENSION) + std::string(extension);
        paths_.push_back(path);
        return path;
    }

  private:
    std::string output_;
    std::vector<std::string> paths_;
};

// Matroska counts time in milliseconds: a track read back within half of
// one stands where it belongs.
constexpr double TRACK_OFFSET_TOLERANCE_SECONDS = 0.0005;

std::string figures(const std::optional<LoudnessReading>& reading) {
    if (!reading || !reading->measurable()) return "not measured";
    return format_fixed(reading->integrated_lufs, 2) + " LUFS, " +
           format_fixed(reading->true_peak_dbtp, 2) + " dBTP";
}

}  // namespace

std::optional<double> FFMpegProcessor::_first_sample_seconds(const std::string& file,
                                                             std::size_t audio_position) {
    // The first frames only; a decoder that drops its priming may drop a
    // whole first frame or two.
    const auto listing = _run_ffprobe(
        {"-v", "error", "-select_streams", "a:" + std::to_string(audio_position), "-read_intervals",
         "%+#8", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
    if (!listing) return std::nullopt;
    std::size_t start = 0;
    while (start < listing->size()) {
        const auto end = std::min(listing->find('\n', start), listing->size());
        if (const auto seconds =
                core::parse_decimal(std::string_view(*listing).substr(start, end - start)))
            return seconds;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::vector<MediaStream>> FFMpegProcessor::_list_streams(
    const std::string& input_file) {
    const auto listing = _run_ffprobe({"-v", "error", "-show_entries",
                                       "stream=index,codec_type,codec_name,channels,duration:"
                                       "stream_disposition=default:stream_tags=language,title,"
                                       "DURATION",
                                       "-of", "json", input_file});
    return listing ? read_stream_list(*listing) : std::nullopt;
}

ProcessResult FFMpegProcessor::normalize_video(
    const std::string& input_file, const std::string& output_file, const DeliverySpec& spec,
    const OutputEncoding& encoding, const std::string& mode, const std::string& output_format_name,
    const std::string& mastering_preset, const std::string& peak_handling, double on_target_lu) {
    const auto send = [this](const std::string& message) {
        if (update_callback) update_callback(message);
    };
    const std::string file_name(platform::file_name(input_file));
    const std::string container =
        constants::output_format_of_input(input_file, constants::SAME_AS_INPUT_FORMAT);
    const bool as_video = constants::is_video_format(output_format_name);

    const auto streams = _list_streams(input_file);
    if (may_start && !may_start()) return {-1, std::string(NOT_STARTED_AFTER_CANCEL)};
    if (!streams) return {-1, "Error: ffprobe could not read the streams of " + file_name + ".\n"};
    const std::vector<MediaStream> tracks = audio_streams(*streams);
    const auto default_position = default_track(tracks);
    if (!default_position)
        return {-1, "Error: " + file_name + " has no audio track to normalize.\n"};

    // Which tracks are normalized, and in what they are written.
    if (const auto problem = track_choice_problem(encoding.audio_tracks, tracks.size());
        as_video && problem)
        return {-1, "Error: " + file_name + " has " + *problem + ".\n"};
    std::vector<std::size_t> chosen;
    std::vector<TrackEncoding> written_as;
    for (std::size_t position = 0; position < tracks.size(); ++position) {
        if (as_video ? !is_chosen(encoding.audio_tracks, position, *default_position)
                     : position != *default_position) {
            if (as_video)
                send("--> Track " + track_label(position, tracks[position]) + " of " + file_name +
                     " is copied as it is.\n");
            continue;
        }
        chosen.push_back(position);
        if (!as_video) {
            written_as.push_back({output_format_name, "", ""});
            continue;
        }
        written_as.push_back(track_encoding(container, tracks[position]));
        if (!written_as.back().refusal.empty())
            return {-1, "Error: " + file_name + ": " + written_as.back().refusal + ".\n"};
    }

    if (auto error = platform::make_folder_of(output_file))
        return {-1, "Error: could not make the folder of the output of " + file_name + ": " +
                        *error + ".\n"};
    TemporaryFiles temporary(output_file);
    const std::string_view muxer = working_muxer(container);
    const std::string_view working_extension = muxer == "mov" ? ".mov" : ".mkv";

    // One read of the video takes every track out, packets as they are.
    send("--> Taking the sound of " + file_name + " out of the video...\n");
    std::vector<std::string> sources;
    std::vector<std::string> taking{ffmpeg_path, "-hide_banner", "-copyts", "-i", input_file};
    for (const std::size_t position : chosen) {
        sources.push_back(
            temporary.add("source" + std::to_string(position + 1), working_extension));
        taking.insert(taking.end(),
                      {"-map", "0:a:" + std::to_string(position), "-c", "copy", "-map_metadata",
                       "0", "-f", std::string(muxer), "-y", sources.back()});
    }
    _enter_step(WorkProgress::Step::measuring);
    ProcessResult taken = _run_process(taking);
    if (taken.return_code == 0)
        if (const auto error = write_failure(taken.text, sources.back())) {
            taken.return_code = -1;
            taken.text +=
                "Error: could not take the sound out of " + file_name + ": " + *error + ".\n";
        }
    if (taken.return_code != 0) return taken;

    ProcessResult result;
    // Said, not done silently: whoever asked for a film's sound in an audio
    // format may not know that the film itself is not in it.
    if (!as_video) {
        const std::size_t others = tracks.size() - 1;
        const std::string note = "--> Note: " + file_name + " is written as " + output_format_name +
                                 ", which holds sound alone: its default track " +
                                 track_label(*default_position, tracks[*default_position]) +
                                 " is normalized; the picture" +
                                 (others == 0 ? std::string(" is")
                                              : " and " + std::to_string(others) +
                                                    (others == 1 ? " other audio track are"
                                                                 : " other audio tracks are")) +
                                 " left out (\"Same as input\" keeps them).\n";
        send(note);
        result.text += note;
    }
    std::vector<std::string> normalized;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const MediaStream& track = tracks[chosen[i]];
        const std::string label = track_label(chosen[i], track);
        const std::string format = written_as[i].format_name;
        OutputEncoding track_output;
        track_output.bitrate_kbps = as_video ? 0 : encoding.bitrate_kbps;
        track_output.same_as_input = as_video;
        track_output.keep_timestamps = as_video;
        // Matroska records the delay of Opus only.
        track_output.priming_in_place = as_video && muxer == "matroska";
        track_output.shown_name = as_video ? file_name + " track " + label : file_name;
        if (as_video) {
            send("--> Track " + label + " of " + file_name + ":\n");
            if (!written_as[i].note.empty())
                send("--> Note: " + file_name + " track " + label + ": " + written_as[i].note +
                     ".\n");
        }
        const std::string target =
            as_video ? temporary.add("track" + std::to_string(chosen[i] + 1), working_extension)
                     : output_file;
        ProcessResult done =
            normalize(sources[i], target, spec, constants::codec_for_format(format).value_or(""),
                      track_output, mode, format, mastering_preset, peak_handling, nullptr,
                      std::nullopt, on_target_lu);
        if (!as_video || done.return_code != 0) {
            done.text = result.text + done.text;
            return done;
        }
        normalized.push_back(target);
        result.text += "--> Track " + label + ":\n" + done.text;
        result.off_target = result.off_target || done.off_target;
        result.tracks.push_back({label, done.input_loudness, done.output_loudness, done.gain_used,
                                 done.off_target, done.verdicts});
        if (chosen[i] == *default_position) {
            result.input_loudness = done.input_loudness;
            result.output_loudness = done.output_loudness;
            result.gain_used = done.gain_used;
            result.on_target = done.on_target;
        }
    }

    // Each track goes back where its first sample stood against the
    // picture: the time ffmpeg reads for the first sample of the original
    // and of the normalized track are compared, and so are the original's
    // and its copy's taken out before, since a copy into the container
    // moves a track in some ffmpeg versions (Opus in Matroska by its
    // pre-skip) and the way back is such a copy too. The written file is
    // read back, and put together once more where a track still stands
    // elsewhere.
    struct AudioSource {
        std::string file;
        double offset = 0;
        std::optional<double> first_in_input;
    };
    std::vector<AudioSource> normalized_sources, kept_sources;
    // Where each of them stands among the output's audio streams.
    std::vector<std::size_t> normalized_places(normalized.size()), kept_places(normalized.size());
    // A track not chosen goes back from the input itself, packets as they
    // are, moved only where the copy would move it.
    std::vector<std::size_t> copied;  // positions among the input's audio tracks
    std::vector<AudioSource> copied_sources;
    std::vector<std::size_t> copied_places;
    for (std::size_t position = 0; as_video && position < tracks.size(); ++position) {
        if (std::ranges::find(chosen, position) != chosen.end()) continue;
        copied.push_back(position);
        copied_sources.push_back({input_file, 0.0, _first_sample_seconds(input_file, position)});
    }
    copied_places.resize(copied.size());
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        const auto in_input = _first_sample_seconds(input_file, chosen[i]);
        const auto in_source = _first_sample_seconds(sources[i], 0);
        const auto in_track = _first_sample_seconds(normalized[i], 0);
        const double moved_by_copy = in_input && in_source ? *in_source - *in_input : 0.0;
        normalized_sources.push_back(
            {normalized[i], in_input && in_track ? *in_input - *in_track - moved_by_copy : 0.0,
             in_input});
        // A kept original goes back from its copy, which the copy on the
        // way back moves as much again.
        kept_sources.push_back({sources[i], -2 * moved_by_copy, in_input});
    }

    // The streams go back in the video's order, each normalized track in
    // its original's place, with the original's language, title and
    // disposition; a kept original follows it, no longer the default.
    send("--> Putting the normalized sound back into " + file_name + "...\n");
    const std::string temp_output =
        temporary.add("", constants::output_extension_for_format(output_format_name));
    const auto put_back = [&] {
        std::vector<std::string> putting{ffmpeg_path, "-hide_banner", "-copyts", "-i", input_file};
        const auto take = [&](const AudioSource& source) {
            putting.insert(putting.end(),
                           {"-itsoffset", format_fixed(source.offset, 6), "-i", source.file});
        };
        std::ranges::for_each(normalized_sources, take);
        if (encoding.keep_original_audio) std::ranges::for_each(kept_sources, take);
        const std::size_t first_copied =
            1 + normalized.size() * (encoding.keep_original_audio ? 2 : 1);
        std::ranges::for_each(copied_sources, take);
        std::size_t out_index = 0;
        // Naming one stream's tags stops ffmpeg from copying any by itself,
        // so every stream is given its original's.
        const auto map = [&](const std::string& from, const MediaStream& stream) {
            putting.insert(putting.end(),
                           {"-map", from, "-map_metadata:s:" + std::to_string(out_index),
                            "0:s:" + std::to_string(stream.index)});
            return std::to_string(out_index++);
        };
        std::size_t audio_position = 0, audio_out = 0;
        for (const MediaStream& stream : *streams) {
            if (stream.type != "audio") {
                map("0:" + std::to_string(stream.index), stream);
                continue;
            }
            const auto normalized_at = std::ranges::find(chosen, audio_position);
            if (normalized_at == chosen.end()) {
                const auto j = static_cast<std::size_t>(std::ranges::find(copied, audio_position) -
                                                        copied.begin());
                copied_places[j] = audio_out++;
                const std::string out =
                    map(std::to_string(first_copied + j) + ":a:" + std::to_string(audio_position),
                        stream);
                putting.insert(putting.end(),
                               {"-disposition:" + out, stream.is_default ? "default" : "0"});
                ++audio_position;
                continue;
            }
            const auto i = static_cast<std::size_t>(normalized_at - chosen.begin());
            ++audio_position;
            normalized_places[i] = audio_out++;
            const std::string out = map(std::to_string(i + 1) + ":a:0", stream);
            putting.insert(putting.end(),
                           {"-disposition:" + out, stream.is_default ? "default" : "0"});
            if (encoding.keep_original_audio) {
                kept_places[i] = audio_out++;
                const std::string kept =
                    map(std::to_string(normalized.size() + i + 1) + ":a:0", stream);
                putting.insert(putting.end(),
                               {"-metadata:s:" + kept,
                                "title=" + (stream.title.empty() ? std::string("Original")
                                                                 : stream.title + " (original)"),
                                "-disposition:" + kept, "0"});
            }
        }
        putting.insert(putting.end(), {"-c", "copy", "-map_metadata", "0", "-map_chapters", "0"});
        // Matroska's muxer would move every stream later where one starts
        // before 0 (an Opus track, by its pre-skip), and the picture with
        // them.
        if (muxer == "matroska") putting.insert(putting.end(), {"-avoid_negative_ts", "disabled"});
        putting.insert(putting.end(), {"-y", temp_output});
        _enter_step(WorkProgress::Step::rendering);
        ProcessResult put = _run_process(putting);
        const auto error = write_failure(put.text, temp_output);
        if (put.return_code != 0 || error) {
            put.return_code = put.return_code != 0 ? put.return_code : -1;
            put.text = result.text + put.text + "Error: could not write the output of " +
                       file_name + ": " +
                       error.value_or("ffmpeg could not put the tracks back into " + container) +
                       ".\n";
        }
        return put;
    };
    // Moves each source by what still stands between where its track was
    // read back and where it belongs; false when every one stands there.
    const auto still_moved = [&] {
        bool moved = false;
        const std::size_t per_track = encoding.keep_original_audio ? 2 : 1;
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            for (std::size_t kind = 0; kind < per_track; ++kind) {
                AudioSource& source = kind == 0 ? normalized_sources[i] : kept_sources[i];
                const auto written = _first_sample_seconds(
                    temp_output, kind == 0 ? normalized_places[i] : kept_places[i]);
                if (!written || !source.first_in_input) continue;
                const double off = *source.first_in_input - *written;
                if (std::abs(off) <= TRACK_OFFSET_TOLERANCE_SECONDS) continue;
                source.offset += off;
                moved = true;
            }
        }
        for (std::size_t j = 0; j < copied.size(); ++j) {
            AudioSource& source = copied_sources[j];
            const auto written = _first_sample_seconds(temp_output, copied_places[j]);
            if (!written || !source.first_in_input) continue;
            const double off = *source.first_in_input - *written;
            if (std::abs(off) <= TRACK_OFFSET_TOLERANCE_SECONDS) continue;
            source.offset += off;
            moved = true;
        }
        return moved;
    };
    ProcessResult put = put_back();
    if (put.return_code != 0) return put;
    if (still_moved()) {
        put = put_back();
        if (put.return_code != 0) return put;
    }
    if (const auto replaced = platform::replace_file(temp_output, output_file))
        return {-1, result.text + *replaced};

    // The row's limits are the film's: each track's verdicts, as a check gives them.
    result.verdicts = film_verdicts(result.tracks, tracks.size() > 1);
    std::string summary = "--> Tracks of " + file_name + ":";
    for (const auto& track : result.tracks)
        summary += " " + track.label + ": " + figures(track.output_loudness) + ";";
    summary.back() = '.';
    summary += "\n";
    send(summary);
    result.text += put.text + summary;
    return result;
}

}  // namespace sonavel::audio
