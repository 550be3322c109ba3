// The check of a video: each chosen audio track measured and judged on its
// own, as an audio file would be. A viewer may hear any of them, so the
// film passes only if every one of them does.
//
// Each track is a decode of its own: the meter reads one stream on ffmpeg's
// standard output, so several tracks of one run would want a pipe each. The
// picture is demuxed each time but never decoded.
#include <algorithm>

#include "audio/ffmpeg_processor.h"
#include "platform/paths.h"

namespace sonavel::audio {

std::vector<LimitVerdict> film_verdicts(const std::vector<TrackResult>& tracks, bool named) {
    const auto read_on = [named](const TrackResult& track, LimitVerdict verdict) {
        if (named) verdict.figure = "track " + track.label + ": " + verdict.figure;
        return verdict;
    };
    // Output constraints are judged only where a track's facts are known,
    // so a limit may be judged on some tracks alone.
    std::vector<std::string> limits;
    for (const auto& track : tracks)
        for (const auto& verdict : track.verdicts)
            if (std::ranges::find(limits, verdict.limit) == limits.end())
                limits.push_back(verdict.limit);
    std::vector<LimitVerdict> film;
    for (const auto& limit : limits) {
        std::vector<LimitVerdict> failing;
        std::optional<LimitVerdict> first;
        for (const auto& track : tracks) {
            const auto verdict = std::ranges::find(track.verdicts, limit, &LimitVerdict::limit);
            if (verdict == track.verdicts.end()) continue;
            if (!first) first = read_on(track, *verdict);
            if (!verdict->holds) failing.push_back(read_on(track, *verdict));
        }
        if (failing.empty())
            film.push_back(*first);
        else
            film.insert(film.end(), failing.begin(), failing.end());
    }
    return film;
}

ProcessResult FFMpegProcessor::_check_video(const std::string& input_file, const DeliverySpec& spec,
                                            const AudioTrackChoice& choice) {
    const std::string file_name(platform::file_name(input_file));
    const auto streams = _list_streams(input_file);
    if (may_start && !may_start()) return {-1, std::string(NOT_STARTED_AFTER_CANCEL)};
    if (!streams) return {-1, "Error: ffprobe could not read the streams of " + file_name + ".\n"};
    const std::vector<MediaStream> tracks = audio_streams(*streams);
    const auto default_position = default_track(tracks);
    if (!default_position) return {-1, "Error: " + file_name + " has no audio track to check.\n"};
    if (const auto problem = track_choice_problem(choice, tracks.size()))
        return {-1, "Error: " + file_name + " has " + *problem + ".\n"};
    std::vector<std::size_t> chosen;
    for (std::size_t position = 0; position < tracks.size(); ++position)
        if (is_chosen(choice, position, *default_position)) chosen.push_back(position);
    // The row stands for the track a player starts with, where it is judged.
    const std::size_t row_track = std::ranges::find(chosen, *default_position) != chosen.end()
                                      ? *default_position
                                      : chosen.front();
    // A film of one audio track reads as an audio file does.
    const bool named = tracks.size() > 1;

    ProcessResult film;
    std::string failing, passing;
    for (const std::size_t position : chosen) {
        const std::string label = track_label(position, tracks[position]);
        std::string track_failing;
        ProcessResult checked =
            _check_track(input_file, spec, position, &tracks[position], label, track_failing);
        film.text += checked.text;
        if (checked.return_code != 0) {
            checked.text = film.text;
            return checked;
        }
        film.tracks.push_back({label, checked.input_loudness, std::nullopt, "", false,
                               checked.verdicts, checked.passed, checked.facts});
        if (!track_failing.empty())
            failing += (failing.empty() ? "" : "; ") +
                       (named ? "track " + label + ": " : std::string()) + track_failing;
        else
            passing += (passing.empty() ? "" : ", ") + label;
        if (position == row_track) {
            film.input_loudness = checked.input_loudness;
            film.facts = checked.facts;
        }
    }
    film.verdicts = film_verdicts(film.tracks, named);
    film.passed = failing.empty();
    const bool one = chosen.size() == 1;
    const std::string line =
        "--> Check against " + spec.title + ": " +
        (failing.empty() ? (one ? "track " : "tracks ") + passing + (one ? " passes" : " pass")
                         : "fails: " + failing) +
        ".\n";
    if (update_callback) update_callback(line);
    film.text += line;
    return film;
}

}  // namespace sonavel::audio
