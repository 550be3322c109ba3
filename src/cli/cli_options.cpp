/*
 * Turns the words of the command line into a CliOptions, or into a text and an exit code when
 * there is nothing to run. parse_command_line declares the commands and options to CLI11, which
 * fills local strings, and then checks those strings one after another against the specifications,
 * the settings and each other. The first problem ends the parse with a message naming its option.
 * The order matters: the specification is settled before the type, target and ceiling that change
 * it, and the output format before the bit rate and sample rate that depend on it.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "batch/scheduler.h"
#include "cli/argument_checks.h"
#include "cli/cli_usage.h"
#include "cli/target_texts.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "core/program_help.h"
#include "platform/paths.h"

namespace sonavel::cli {

namespace {

// After the options: the exit codes, the files, examples. The manual page is
// made from this text, so it says only what the program does.
const char* const EXIT_STATUS = R"(
"sonavel-cli analyze --help", "sonavel-cli check --help", "sonavel-cli
normalize --help", "sonavel-cli tag --help" and "sonavel-cli gain --help"
list the options. Where none of --spec, --type, --target, --lufs and --tp
is given, a run aims at what the settings choose (delivery_spec and
normalization_type in options.ini), and each command's help gives the
defaults they make; a run's first line on standard error names its target
and where it came from.

Exit status:
  0    every file was done (or tagged, or its gain changed or taken back),
       already on target, or skipped because its output exists, its tags
       are there already, its kind takes no tags (or no lossless gain) or
       it holds no change to take back; a check: every file passes
  1    a file failed or missed its target, a checked file fails a limit,
       or the report or certificate could not be written (the other files
       are done all the same); or the named folders hold no audio or video
       file
  2    the command line was not understood or cannot be carried out (no
       ffmpeg, two inputs for one output, no folder for the report or
       certificate, no named folder could be read); nothing was run
  130  interrupted by Ctrl-C: running files were stopped, their old outputs
       kept, and no further file was started

)";

// Kept apart from the exit codes because the footer puts core::data_files_help() between the two.
const char* const EXAMPLES = R"(
Examples:
  $ sonavel-cli analyze ~/Music/Album
  $ sonavel-cli check ~/Delivery --spec ebu-r128 --report verdicts.csv
  $ sonavel-cli check ~/Delivery --spec ebu-r128-s1 --certificate handed-in.html
  $ sonavel-cli normalize song.wav --lufs -14 --tp -1
  $ sonavel-cli normalize advert.wav --spec ebu-r128-s1
  $ sonavel-cli normalize ~/Chapters --spec audiobook
  $ sonavel-cli normalize effects/ --type peak --target -1
  $ sonavel-cli specs
  $ sonavel-cli normalize ~/Music --format MP3 --mode dynamic --jobs 4 --report done.csv
  $ sonavel-cli normalize a.flac b.flac --mastering Punchy --overwrite --report done.json
  $ sonavel-cli normalize ~/Music/Album --album --format FLAC
  $ sonavel-cli normalize ~/Music --output-dir ~/Phone --keep-names --format MP3
  $ sonavel-cli normalize ~/Podcasts --on-target 0.5 --skip-existing --output-dir ~/Out
  $ sonavel-cli normalize ~/Lectures --format same --keep-original-audio
  $ sonavel-cli normalize talk.wav --pre-filter highpass=f=80,afftdn
  $ sonavel-cli tag ~/Music --album --skip-tagged
  $ sonavel-cli gain ~/Music/MP3 --album --lufs -16 --tp -1
  $ sonavel-cli gain --undo ~/Music/MP3
)";

// One of `choices`, compared without regard to case; the table's spelling is
// kept.
std::string check_choice(const std::string& text, const std::vector<std::string>& choices,
                         std::string& value) {
    // With both ends given, std::equal also compares the lengths, so "MP" is no match for "MP3".
    const auto same = [&](const std::string& choice) {
        return std::equal(choice.begin(), choice.end(), text.begin(), text.end(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    };
    const auto found = std::find_if(choices.begin(), choices.end(), same);
    if (found != choices.end()) {
        // Taking the table's spelling lets later code compare with ==: "opus" typed becomes
        // "OPUS", which the sample-rate check looks for. Without a match value keeps what it held.
        value = *found;
        return "";
    }
    std::string list;
    for (const auto& choice : choices) list += (list.empty() ? "" : ", ") + choice;
    return in_quotes(text) + " is not one of " + list;
}

// "auto" (any case) or a whole number of kbit/s that the format takes.
std::string check_bitrate(const std::string& text, const std::string& format, int& kbps) {
    // 0 stands for auto and is accepted before the format is looked at, so auto goes with a
    // lossless format too. Text that is no bit rate gives no number, which is not equal to 0 and
    // falls through to the messages below.
    const auto number = core::parse_lossy_bitrate(text);
    if (number == 0) {
        kbps = 0;
        return "";
    }
    // No range means that the format takes no bit rate, and that is reported even where the text
    // was not a number either. "Same" gets its own message, since its outputs may be lossy and
    // calling it lossless would mislead.
    const auto rates = constants::lossy_bitrates_for_format(format);
    if (!rates)
        return format == constants::SAME_AS_INPUT_FORMAT
                   ? "\"same\" keeps each input's own bit rate; give auto or leave it out"
                   : format + " is lossless and takes no bit rate";
    if (!number || *number < rates->min_kbps || *number > rates->max_kbps)
        return in_quotes(text) + " is not auto or a whole number from " +
               range_text(
                   {static_cast<double>(rates->min_kbps), static_cast<double>(rates->max_kbps)}) +
               " (kbit/s of " + format + ")";
    kbps = *number;
    return "";
}

// Custom is no entry of specs, so it is added by hand at the end; the comma before it is dropped
// when the list is empty.
std::string spec_names(const std::vector<audio::DeliverySpec>& specs) {
    std::string names;
    for (const auto& spec : specs) names += (names.empty() ? "" : ", ") + spec.name;
    return names + (names.empty() ? "" : ", ") + std::string(audio::CUSTOM_SPEC_NAME);
}

}  // namespace

// The target of a run that names none. A specification found by name wins whole; with any other
// name the program's default specification is used, with the type the settings name.
audio::DeliverySpec spec_of_settings(const core::Config& settings,
                                     const std::vector<audio::DeliverySpec>& specs) {
    if (const auto chosen = audio::find_spec(specs, settings.delivery_spec)) return *chosen;
    audio::DeliverySpec spec = CliOptions().spec;
    // The target changes together with the type, because a level in LUFS means nothing as a peak
    // in dBTP. A type name that cannot be read leaves the default's type and target as a pair.
    if (const auto type = audio::type_from_name(settings.normalization_type)) {
        spec.type = *type;
        spec.target = audio::default_target(*type);
    }
    return spec;
}

// A gain run aims at integrated loudness only, so an rms or peak specification is replaced whole
// by the default one. A caller can compare the result with what it passed in to learn whether that
// happened.
audio::DeliverySpec gain_spec_of(const audio::DeliverySpec& spec) {
    return spec.type == audio::NormalizationType::loudness ? spec : CliOptions().spec;
}

// One line per specification, names padded into a column, with Custom last because it is not in
// specs.
std::string specs_listing(const std::vector<audio::DeliverySpec>& specs) {
    // Starting from Custom's name and taking the longest keeps the padding below from going under
    // zero, as the sizes are unsigned. With a longest name of 11 characters, a name of 8 gets 11 +
    // 2 - 8 = 5 spaces.
    std::size_t width = audio::CUSTOM_SPEC_NAME.size();
    for (const auto& spec : specs) width = std::max(width, spec.name.size());
    std::string text;
    const auto row = [&](const std::string& name, const std::string& rest) {
        text += name + std::string(width + 2 - name.size(), ' ') + rest + "\n";
    };
    for (const auto& spec : specs) {
        std::string rest = spec.title + ": " + std::string(audio::type_name(spec.type)) + " " +
                           core::format_real(spec.target) + " " + audio::target_unit(spec);
        // A peak target is itself the ceiling, so a second figure would only repeat it.
        if (spec.type != audio::NormalizationType::peak)
            rest +=
                ", ceiling " + core::format_real(spec.ceiling) + " " + audio::ceiling_unit(spec);
        if (const std::string others = audio::other_limits_text(spec); !others.empty())
            rest += "; " + others;
        row(spec.name, rest);
    }
    row(std::string(audio::CUSTOM_SPEC_NAME),
        "Custom: the type, --target (or --lufs) and --tp given");
    return text;
}

// Looks for ffmpeg alone, not ffprobe. The error code keeps a folder that cannot be read from
// throwing; it then counts as one without ffmpeg.
bool folder_has_ffmpeg(const std::string& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(
        platform::to_fs_path(platform::join_path(folder, constants::FFMPEG_EXECUTABLE_NAME)),
        error);
}

// Gives either options with exit code 0 and no text, or no options with the code and text to show:
// 0 for help and version, EXIT_USAGE for a mistake. Beyond the words themselves it looks at the
// disk, for the inputs, the ffmpeg folder and the places of the report and certificate, so that
// such mistakes show before a long run.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     unsigned default_jobs,
                                     const std::vector<audio::DeliverySpec>& specs,
                                     const core::Config& settings) {
    CliOptions options;
    // default_jobs may be 0, and a run needs at least one file at a time.
    options.jobs = std::max(1u, default_jobs);
    // Values are taken as text and checked further down, so the messages are the program's own and
    // an empty string can mean that the option was not given. Several commands bind the same
    // string; as exactly one command is accepted, they cannot overwrite each other.
    std::string lufs, tp, tolerance, mode, peaks, mastering, format, bitrate, ffmpeg, output_dir,
        on_target, max_limiting;
    std::string pre_filter, post_filter, channels, sample_rate, audio_tracks;
    std::string spec_name, type_name, target, jobs;

    CLI::App app{"Brings audio files to a common loudness, or measures them.", "sonavel-cli"};
    app.footer(std::string(EXIT_STATUS) + core::data_files_help() + EXAMPLES);
    app.set_version_flag("--version", core::version_text("sonavel-cli"),
                         "Show the version and exit");
    // Exactly one command: the choice of options.command below relies on it.
    app.require_subcommand(1);
    // A check judges each file on its own: no album gain.
    const auto add_common = [&](CLI::App* command, bool album = true) {
        command
            ->add_option("PATH", options.paths,
                         "Audio and video files, and folders (walked for them)")
            ->required();
        command
            ->add_option("--jobs,-j", jobs,
                         "Files at once, 1 to " + std::to_string(constants::PARALLEL_FILES_MAX) +
                             ", or 0 for as many as the machine has cores (default: "
                             "parallel_files of the settings)")
            ->type_name("N");
        command->add_option("--report", options.report,
                            "Write one row per file to FILE.csv or FILE.json");
        command->add_option("--ffmpeg", ffmpeg, "The folder of ffmpeg and ffprobe");
        command->add_flag("--verbose,-v", options.verbose, "Show ffmpeg's output");
        command->add_flag("--fail-fast", options.fail_fast,
                          "Start no more files after the first failure");
        if (album)
            command->add_flag("--album", options.album,
                              "Album gain: one gain for the files of each folder");
    };
    // The help is made after the settings are read: its defaults are theirs.
    const audio::DeliverySpec of_settings = spec_of_settings(settings, specs);
    const TargetHelp defaults = target_help(of_settings);
    // Shared by analyze, check and normalize. Gain declares its own --lufs and --tp on the same
    // strings, and tag takes no target at all.
    const auto add_targets = [&](CLI::App* command) {
        command->add_option("--spec", spec_name,
                            "A delivery specification by its short name (\"sonavel-cli specs\" "
                            "lists them): its type, target, ceiling and every other limit " +
                                defaults.spec);
        command->add_option("--type", type_name,
                            "What the target is a level of: loudness (integrated LUFS), rms "
                            "(dBFS, a full-scale sine reads -3) or peak (dBTP) " +
                                defaults.type);
        command->add_option("--target", target,
                            "The target of the type: -70 to 0 " + defaults.target);
        command->add_option("--lufs", lufs, "Target loudness, -70 to 0 " + defaults.lufs);
        command->add_option("--tp", tp, "True-peak ceiling in dBTP, -9 to 0 " + defaults.tp);
        command->add_option("--tolerance", tolerance,
                            "How far the target of --lufs or --target may be missed either way, "
                            "0.1 to 3 LU (default " +
                                number_text(settings.custom_tolerance_lu) +
                                ", custom_tolerance of the settings)");
        command->add_option("--certificate", options.certificate,
                            "Write the batch's loudness certificate to FILE.html: every file's "
                            "size, SHA-256, figures, verdicts and loudness curves, printable");
    };
    // The help and the listing of the commands say the same of each.
    std::map<std::string_view, CLI::App*> commands;
    for (const auto& text : command_texts())
        commands[text.name] =
            app.add_subcommand(std::string(text.name),
                               std::string(text.summary) +
                                   (text.details.empty() ? "" : ": " + std::string(text.details)));
    // at() throws for a name that command_texts() lacks, so a command renamed there has to be
    // renamed here as well.
    CLI::App* const list_specs = commands.at("specs");
    CLI::App* const analyze = commands.at("analyze");
    add_common(analyze);
    add_targets(analyze);
    CLI::App* const check = commands.at("check");
    add_common(check, false);
    add_targets(check);
    check->add_option("--audio-tracks", audio_tracks,
                      "Of a video, judge all its audio tracks, its default one, or those "
                      "numbered (1,3); it passes only if every judged track does (default: "
                      "video_tracks of the settings, all)");
    CLI::App* const normalize = commands.at("normalize");
    add_common(normalize);
    add_targets(normalize);
#ifdef SONAVEL_WITH_TAGS
    CLI::App* const tag = commands.at("tag");
    add_common(tag);
    tag->add_flag("--skip-tagged", options.skip_tagged,
                  "Leave files that carry their track gain (with --album: every file of their "
                  "folder its album gain too) without measuring them");
    CLI::App* const gain = commands.at("gain");
    add_common(gain);
    gain->add_option("--lufs", lufs, "Target loudness, -70 to 0 " + defaults.gain_lufs);
    gain->add_option("--tp", tp, "True-peak ceiling in dBTP, -9 to 0 " + defaults.gain_tp);
    gain->add_flag("--undo", options.undo,
                   "Take back every change the files' records hold, measuring nothing");
    gain->add_flag("--keep-times", options.keep_times,
                   "Keep each file's modification time (default: keep_file_times of the "
                   "settings, off: a copy or sync tool that compares size and time would pass "
                   "over the changed sound)");
#else
    // Null pointers let the choice of command below stand without a condition of its own; it tests
    // them before calling parsed().
    const CLI::App* tag = nullptr;
    const CLI::App* gain = nullptr;
#endif
    normalize->add_option("--mode", mode, "linear or dynamic (default linear)");
    normalize->add_option("--peaks", peaks,
                          "where one gain would pass the ceiling: limit (a true-peak limiter), "
                          "lower (the gain held back) or dynamic (default: the settings, limit)");
    normalize->add_option("--mastering", mastering,
                          "Transparent, Cohesive, Punchy or Aggressive (default Transparent)");
    normalize->add_option("--format", format,
                          "WAV, MP3, FLAC, AAC, OGG, OPUS, or SAME: each file in its own format "
                          "(default WAV). WAV and FLAC keep a 16-bit input's 16 bits, dithered");
    normalize->add_option("--bitrate", bitrate,
                          "MP3, AAC, OGG and OPUS: auto (the input's own rate, for a lossless "
                          "input the format's transparent rate) or KBPS (default: lossy_bitrate "
                          "of the settings, auto)");
    normalize->add_flag("--keep-original-audio", options.keep_original_audio,
                        "A video written as itself (--format same) keeps each original audio "
                        "track after its normalized one");
    normalize->add_flag("--overwrite", options.overwrite, "Replace outputs that exist");
    // These options are kept as pointers because for them an empty text is a real choice:
    // --output-dir "" means beside each file, whatever the settings say. Only count() tells that
    // from an option left out.
    CLI::Option* output_dir_option = normalize->add_option(
        "--output-dir", output_dir,
        "Write the outputs below DIR, each keeping the folders between its input and the "
        "folder it was found in (default: output_folder of the settings; \"\" beside each file)");
    normalize->add_flag("--keep-names", options.keep_names,
                        "Below an output folder, keep each input's name (no -Normalized)");
    normalize->add_option("--on-target", on_target,
                          "Leave a file within LU of the target and under the ceiling at its "
                          "level: copied in its own format, else converted without gain (0.1 to "
                          "2.0, 0 off; default: on_target_lu of the settings)");
    normalize->add_option("--max-limiting", max_limiting,
                          "The most the limiter may take off a file's loudest peak, in dB; a "
                          "file that needs more to reach its target stays short of it, and its "
                          "row says by how much (0 to 24; default: max_limiting of the "
                          "settings)");
    normalize->add_flag("--in-place", options.in_place,
                        "Replace each file by its normalized self, in its own format: rendered "
                        "beside it, checked, and only then renamed over it, keeping its "
                        "permissions (videos are not replaced)");
    normalize->add_flag("--keep-times", options.keep_times,
                        "With --in-place: keep each file's modification time (default: "
                        "keep_file_times of the settings, off)");
    // Kept for its count(), so that an empty filter on the command line can switch off the one in
    // the settings.
    CLI::Option* pre_filter_option = normalize->add_option(
        "--pre-filter", pre_filter,
        "FFmpeg filters run on each file before it is measured and rendered, as one chain "
        "(\"highpass=f=80,afftdn\"; default: pre_filter of the settings, \"\" none)");
    CLI::Option* post_filter_option = normalize->add_option(
        "--post-filter", post_filter,
        "FFmpeg filters run after the gain, before the limiter and the check (\"afade=t=out:"
        "st=170:d=10\"; default: post_filter of the settings, \"\" none)");
    normalize->add_option("--channels", channels,
                          "Mix every output to 1 (mono: (L + R) / 2) or 2 channels (stereo; 5.1 "
                          "as ITU-R BS.775 mixes it), or keep each input's (keep; default: "
                          "channels of the settings)");
    normalize->add_option("--sample-rate", sample_rate,
                          "Write every output at HZ (44100, 48000, ...), or at each input's rate "
                          "(keep; default: sample_rate of the settings)");
    normalize->add_option("--audio-tracks", audio_tracks,
                          "Of a video written as a video, normalize all its audio tracks, its "
                          "default one, or those numbered (1,3); the others are copied as they "
                          "are (default: video_tracks of the settings, all)");
    normalize->add_flag("--skip-existing", options.skip_existing,
                        "Skip outputs that are up to date (newer than their input, made with "
                        "the same settings) and replace the others");

    // CLI11 takes a vector of arguments from its back, so the words go in reversed.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        // Fills the strings and options bound above. The help and version exceptions derive from
        // ParseError and have to be caught before it, or asking for help would end as a usage
        // error.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, 0, app.help()};
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, 0, version.what()};
    } catch (const CLI::ParseError& error) {
        // CLI11's own message is the fallback, for when unknown_word_text has nothing to say about
        // the words.
        const std::string unknown = unknown_word_text(app, arguments);
        return {std::nullopt, EXIT_USAGE,
                unknown.empty() ? "sonavel-cli: " + std::string(error.what()) : unknown};
    }
    // The listing takes no files and no target, so it leaves before any of the checks.
    if (list_specs->parsed()) {
        options.command = "specs";
        return {std::move(options), 0, ""};
    }
    // Normalize is what remains when no other command was parsed, so a new command needs a branch
    // here or it would run as normalize.
    options.command = analyze->parsed()        ? "analyze"
                      : check->parsed()        ? "check"
                      : tag && tag->parsed()   ? "tag"
                      : gain && gain->parsed() ? "gain"
                                               : "normalize";
    // Tag has no target options and is passed over when the settings' target is taken below, so
    // this level stays to the end.
    if (options.command == "tag") options.spec.target = constants::REPLAYGAIN_REFERENCE_LUFS;

    // Each mistake has the same shape: the program, the option, what is wrong with it. A text of
    // "--jobs" and "x" reads "sonavel-cli: --jobs: x".
    const auto fail = [](const std::string& argument, const std::string& problem) {
        return ParsedCommandLine{std::nullopt, EXIT_USAGE,
                                 "sonavel-cli: " + argument + ": " + problem};
    };
    // Shared by the checks below, which assign it inside their condition and go on when it comes
    // back empty.
    std::string problem;
    if (!jobs.empty()) {
        double files = 0;
        // Read as a double because check_number works on doubles; the whole flag of the range has
        // refused fractions before the cast to int.
        if (!(problem = check_number(jobs, {0, constants::PARALLEL_FILES_MAX, true}, files))
                 .empty())
            return fail("--jobs", problem + " (files at once; 0 for all cores)");
        // 0 is what parallel_files = 0 of the settings is: every core.
        options.jobs = static_cast<unsigned>(batch::files_at_once(static_cast<int>(files)));
    }
    // The options that make up a target, each with the string it fills. The strings' addresses
    // serve as identity too, which is how the loops below tell --spec from the rest.
    const std::pair<const char*, const std::string*> target_options[] = {
        {"--spec", &spec_name}, {"--type", &type_name}, {"--target", &target},
        {"--lufs", &lufs},      {"--tp", &tp},          {"--tolerance", &tolerance}};
    // Without --album an analysis has no gain to work out, so a target would have no effect; it is
    // refused rather than ignored. The first one given, in the order of the table, is named.
    for (const auto& [option, value] : target_options) {
        if (options.command != "analyze" || options.album || value->empty()) continue;
        if (value == &spec_name)
            return fail(option,
                        "analyze measures only; to judge files by a specification, "
                        "use: sonavel-cli check FILES --spec " +
                            spec_name);
        return fail(option, "an analysis takes a target only with --album, for the album's gain");
    }
    // Three outcomes: a listed specification is taken whole, "custom" in any case leaves the
    // default specification for the other options to change, and anything else is refused with the
    // list of names.
    if (!spec_name.empty()) {
        const auto found = audio::find_spec(specs, spec_name);
        std::string custom;
        if (!found &&
            !check_choice(spec_name, {std::string(audio::CUSTOM_SPEC_NAME)}, custom).empty())
            return fail("--spec", in_quotes(spec_name) + " is not one of " + spec_names(specs));
        if (found) {
            // A listed specification fixes its type, target, ceiling and tolerance together;
            // changing one would leave a run under its name that no longer follows it. So even
            // --tolerance beside it is an error.
            for (const auto& [option, value] : target_options)
                if (value != &spec_name && !value->empty())
                    return fail(option, "--spec " + found->name + " sets its own targets; leave " +
                                            option + " out, or give --spec custom");
            options.spec = *found;
        }
    }
    // Counts --spec and --tolerance too, so either of them keeps the settings' specification from
    // being taken whole below.
    const bool targets_given =
        std::any_of(std::begin(target_options), std::end(target_options),
                    [](const auto& option) { return !option.second->empty(); });
    // Of the target options gain declares only --lufs and --tp, so when --lufs is empty it must
    // have been --tp.
    if (options.undo && targets_given)
        return fail(lufs.empty() ? "--tp" : "--lufs",
                    "--undo takes back what the records hold; it takes no target");
    if (options.undo && options.album)
        return fail("--album", "--undo takes back each file's own record; leave --album out");
    // The settings apply whole or not at all. With --tp -2 alone, the type and target come from
    // the program's default and not from the settings, so a typed ceiling is never mixed with a
    // specification chosen elsewhere.
    if (!targets_given && options.command != "tag") {
        options.spec = of_settings;
        options.target_source = TargetSource::settings;
    } else if (type_name.empty() && target.empty() && lufs.empty() && tp.empty()) {
        options.target_source = TargetSource::spec_option;
    }
    // Reached with an rms or peak specification from the settings: gain then falls back to the
    // default loudness target, and the source is changed so that the run does not credit the
    // settings with it. A typed --lufs or --tp starts from the default already.
    if (options.command == "gain" && gain_spec_of(options.spec) != options.spec) {
        options.spec = gain_spec_of(options.spec);
        options.target_source = TargetSource::gain_default;
    }
    // Has to come before the typed target is read, as it puts the type's default in its place:
    // --type peak alone gets the default peak, --type peak --target -1 ends at -1.
    if (!type_name.empty()) {
        const auto type = audio::type_from_name(type_name);
        if (!type)
            return fail("--type", in_quotes(type_name) + " is not one of loudness, rms, peak");
        options.spec.type = *type;
        options.spec.target = audio::default_target(*type);
    }
    if (!lufs.empty() && !target.empty())
        return fail("--lufs", "--target gives the target already; leave one out");
    // --lufs is tied to its unit, so --type rms --lufs -20 is refused, where --type rms --target
    // -20 is accepted.
    if (!lufs.empty() && options.spec.type != audio::NormalizationType::loudness)
        return fail("--lufs", "the target of --type " +
                                  std::string(audio::type_name(options.spec.type)) +
                                  " is not in LUFS; give --target");
    const bool peak_type = options.spec.type == audio::NormalizationType::peak;
    // At most one of the two is filled by now, so both go through one check, and the message still
    // names the option that was typed.
    const std::string& typed_target = lufs.empty() ? target : lufs;
    const char* target_option = lufs.empty() ? "--target" : "--lufs";
    // check_number writes straight into the specification, and only when the value is good. A peak
    // target has the narrower range of a ceiling: by the limits in the help, -20 is fine for
    // loudness and refused for peak.
    if (!typed_target.empty() &&
        !(problem = check_number(
              typed_target,
              peak_type ? Range{constants::TRUE_PEAK_MIN, constants::TRUE_PEAK_MAX}
                        : Range{constants::LUFS_TARGET_MIN, constants::LUFS_TARGET_MAX},
              options.spec.target))
             .empty())
        return fail(target_option, problem);
    // With --type peak the target and the ceiling are one figure, and a second one could
    // contradict it.
    if (!tp.empty() && peak_type)
        return fail("--tp", "the target of --type peak is its ceiling; give --target alone");
    if (!tp.empty() &&
        !(problem = check_number(tp, {constants::TRUE_PEAK_MIN, constants::TRUE_PEAK_MAX},
                                 options.spec.ceiling))
             .empty())
        return fail("--tp", problem);
    // Custom is judged by a tolerance of its own, as a named specification
    // is by its.
    if (options.spec.custom()) {
        // Starts from the settings' tolerance, which a typed one replaces. The same width goes to
        // both sides: 0.5 around a target of -14 spans -14.5 to -13.5.
        double lu = settings.custom_tolerance_lu;
        if (!tolerance.empty() &&
            !(problem = check_number(
                  tolerance,
                  {constants::CUSTOM_TOLERANCE_LU_MIN, constants::CUSTOM_TOLERANCE_LU_MAX}, lu))
                 .empty())
            return fail("--tolerance", problem);
        options.spec.tolerance_below = options.spec.tolerance_above = lu;
    }
    // Options that would put the result elsewhere, name it otherwise, change its format or pass
    // over it contradict replacing the file, so each is refused by name.
    if (options.in_place) {
        const auto refuse = [&](const char* other) {
            return fail("--in-place", std::string("replaces each file where it is, in its own "
                                                  "format; leave ") +
                                          other + " out");
        };
        // count() also catches --output-dir "", which an empty string would hide.
        if (output_dir_option->count() > 0) return refuse("--output-dir");
        if (options.keep_names) return refuse("--keep-names");
        if (options.skip_existing) return refuse("--skip-existing");
        // The format is compared in capitals here because check_choice, which accepts any case,
        // sees it only later.
        std::string format_upper = format;
        for (char& c : format_upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!format.empty() && format_upper != constants::SAME_AS_INPUT_FORMAT)
            return refuse("--format");
        // A specification that prescribes an output format cannot keep each file's own, so the two
        // are refused together before the format is set below.
        if (!options.spec.output_format.empty())
            return fail("--in-place", "--spec " + options.spec.name + " writes " +
                                          options.spec.output_format +
                                          "; a file replaced in place keeps its own format");
        // Set as if it had been typed, so it passes through the same format check as any other.
        // The target file exists by definition, hence the overwrite.
        format = constants::SAME_AS_INPUT_FORMAT;
        options.overwrite = true;
    } else if (options.keep_times && options.command == "normalize") {
        // Only normalize is tested, since gain has a --keep-times of its own that needs no
        // --in-place.
        return fail("--keep-times", "only a file replaced in place (--in-place) keeps its time");
    }
    // A specification's output constraints hold whatever else the command
    // line says: an output made otherwise would fail the specification it was
    // made for. Giving the same choice again changes nothing.
    const auto constrained = [&](const char* option, const std::string& wanted) {
        return fail(option, "--spec " + options.spec.name + " writes " + wanted + "; leave " +
                                option + " out, or give --spec custom");
    };
    // The one allowed format is passed as the only choice, so "flac" beside a specification that
    // writes FLAC is accepted. The prescribed format then takes the place of the typed one and
    // goes on to the common check.
    if (!options.spec.output_format.empty()) {
        std::string same;
        if (!format.empty() && !check_choice(format, {options.spec.output_format}, same).empty())
            return constrained("--format", options.spec.output_format);
        format = options.spec.output_format;
    }
    if (const auto kbps = options.spec.bitrate_kbps) {
        // Compared as numbers, not as text. Both "auto", which reads as 0, and text that is no bit
        // rate differ from the prescribed rate and are refused here.
        if (!bitrate.empty() && core::parse_lossy_bitrate(bitrate) != *kbps)
            return constrained("--bitrate", std::to_string(*kbps) + " kbit/s");
        // Turned back into text so that the prescribed rate still has to fit the range of the
        // format in check_bitrate.
        bitrate = std::to_string(*kbps);
    }
    if (!mode.empty() &&
        !(problem = check_choice(mode, {"linear", "dynamic"}, options.mode)).empty())
        return fail("--mode", problem);
    // Tested after --mode has been read, so it sees the mode the run will use and not the typed
    // text.
    if (options.album && options.mode != "linear")
        return fail("--album",
                    "album gain needs --mode linear, which keeps the levels between "
                    "the files of an album");
    // peak_handling is set only when the option is given, which leaves the choice to the settings
    // otherwise.
    if (!peaks.empty()) {
        const std::vector<std::string> handlings(constants::PEAK_HANDLINGS_LIST.begin(),
                                                 constants::PEAK_HANDLINGS_LIST.end());
        std::string handling;
        if (!(problem = check_choice(peaks, handlings, handling)).empty())
            return fail("--peaks", problem);
        options.peak_handling = handling;
    }
    if (!mastering.empty() &&
        !(problem = check_choice(mastering, constants::MASTERING_PRESET_NAMES, options.mastering))
             .empty())
        return fail("--mastering", problem);
    // SAME is no format of the list itself but a choice beside it, so it is added for the check
    // and for the message that lists the choices.
    std::vector<std::string> formats(constants::OUTPUT_FORMATS_LIST.begin(),
                                     constants::OUTPUT_FORMATS_LIST.end());
    formats.emplace_back(constants::SAME_AS_INPUT_FORMAT);
    // From here on options.format holds the table's spelling. The bit rate and sample rate checks
    // below read it, so they have to stay after this one.
    if (!format.empty() && !(problem = check_choice(format, formats, options.format)).empty())
        return fail("--format", problem);
    // A bit rate is judged by the final format: 192 with FLAC is refused because a lossless format
    // has no rate to set. Auto arrives as 0.
    if (!bitrate.empty()) {
        int kbps = 0;
        if (!(problem = check_bitrate(bitrate, options.format, kbps)).empty())
            return fail("--bitrate", problem);
        options.bitrate_kbps = kbps;
    }
    // An empty text is copied too, so it overrides an output folder in the settings.
    if (output_dir_option->count() > 0) options.output_dir = output_dir;
    if (pre_filter_option->count() > 0) options.pre_filter = pre_filter;
    if (!channels.empty()) {
        std::string chosen;
        if (!(problem = check_choice(channels, {"keep", "1", "2", "mono", "stereo"}, chosen))
                 .empty())
            return fail("--channels", problem);
        // Two spellings each for one and two channels; 0 keeps the input's. As 0 differs from any
        // prescribed count, "keep" is refused beside a specification that asks for 2 channels,
        // just as "mono" is.
        options.channels = chosen == "keep" ? 0 : chosen == "1" || chosen == "mono" ? 1 : 2;
        if (const auto wanted = options.spec.channels; wanted && *options.channels != *wanted)
            return constrained("--channels",
                               std::to_string(*wanted) + (*wanted == 1 ? " channel" : " channels"));
    }
    // read_track_choice gives nothing for text it cannot read, and that absence is the error; a
    // good choice is stored as it comes.
    if (!audio_tracks.empty()) {
        options.audio_tracks = audio::read_track_choice(audio_tracks);
        if (!options.audio_tracks)
            return fail("--audio-tracks",
                        in_quotes(audio_tracks) + " is not all, default or track numbers (1,3)");
    }
    if (!sample_rate.empty()) {
        const auto rates = constants::OUTPUT_SAMPLE_RATES;
        const auto number = core::parse_decimal(sample_rate);
        // 0 stands for keeping each input's rate. A fraction such as 44100.5 gives no rate at all
        // and ends in the message below.
        const auto rate = sample_rate == "keep" ? std::optional<long long>(0)
                          : number && *number == std::floor(*number)
                              ? std::optional<long long>(static_cast<long long>(*number))
                              : std::nullopt;
        // 0 passes without being in the table. Any other number has to be one of its rates, so
        // 44000 is refused with the list of those that are taken.
        if (!rate || (*rate != 0 && std::ranges::find(rates, *rate) == rates.end())) {
            std::string listed;
            for (const int r : rates) listed += (listed.empty() ? "" : ", ") + std::to_string(r);
            return fail("--sample-rate",
                        in_quotes(sample_rate) + " is not one of keep, " + listed + " (Hz)");
        }
        // These limits belong to the formats and not to the table of rates: 96000 may be listed
        // and still not fit MP3. Giving 48000 for OPUS is allowed, as it asks for what is written
        // anyway.
        if (*rate != 0 && options.format == "OPUS" && *rate != 48000)
            return fail("--sample-rate", "OPUS is always written at 48000 Hz");
        if (*rate > 48000 && options.format == "MP3")
            return fail("--sample-rate", "MP3 takes 8000 to 48000 Hz");
        if (*rate != 0 && options.spec.sample_rate_hz && *options.spec.sample_rate_hz != *rate)
            return constrained("--sample-rate",
                               std::to_string(*options.spec.sample_rate_hz) + " Hz");
        options.sample_rate_hz = static_cast<int>(*rate);
    }
    if (post_filter_option->count() > 0) options.post_filter = post_filter;
    if (!on_target.empty()) {
        double tolerance = 0;
        // The range starts at 0 so that 0 can switch the feature off, which lets through values
        // between 0 and the smallest useful one. The next test refuses those: by the limits in the
        // help, 0.05 fails, while 0 and 0.1 pass.
        if (!(problem = check_number(on_target, {0, constants::ON_TARGET_LU_MAX}, tolerance))
                 .empty())
            return fail("--on-target", problem);
        if (tolerance > 0 && tolerance < constants::ON_TARGET_LU_MIN)
            return fail("--on-target", in_quotes(on_target) + " is under " +
                                           number_text(constants::ON_TARGET_LU_MIN) +
                                           " (0 leaves no file at its level)");
        options.on_target_lu = tolerance;
    }
    // Here 0 is an ordinary end of the range, so one check is enough, unlike --on-target.
    if (!max_limiting.empty()) {
        double most = 0;
        if (!(problem = check_number(
                  max_limiting, {constants::MAX_LIMITING_DB_MIN, constants::MAX_LIMITING_DB_MAX},
                  most))
                 .empty())
            return fail("--max-limiting", problem);
        options.max_limiting_db = most;
    }
    // The extension is matched as typed, in lower case with its dot. The folder is looked at now
    // because the report is written only when the files are done, and a missing folder would
    // otherwise show after the whole run.
    if (!options.report.empty()) {
        const auto extension =
            std::filesystem::path(platform::to_fs_path(options.report)).extension().string();
        if (extension != ".csv" && extension != ".json")
            return fail("--report", in_quotes(options.report) + " does not end in .csv or .json");
        if (!(problem = unwritable_place(options.report)).empty()) return fail("--report", problem);
    }
    // Both spellings of an HTML extension are taken; the place gets the same early check as the
    // report's.
    if (!options.certificate.empty()) {
        const auto extension =
            std::filesystem::path(platform::to_fs_path(options.certificate)).extension().string();
        if (extension != ".html" && extension != ".htm")
            return fail("--certificate",
                        in_quotes(options.certificate) + " does not end in .html or .htm");
        if (!(problem = unwritable_place(options.certificate)).empty())
            return fail("--certificate", problem);
    }
    // The folder is stored only once ffmpeg has been seen in it, so a mistyped path stops here and
    // not at the first file.
    if (!ffmpeg.empty()) {
        if (!folder_has_ffmpeg(ffmpeg))
            return fail("--ffmpeg", "no " + std::string(constants::FFMPEG_EXECUTABLE_NAME) +
                                        " in " + in_quotes(ffmpeg));
        options.ffmpeg_dir = ffmpeg;
    }
    // One missing path refuses the whole command, even if the others exist. A path whose state
    // cannot be read counts as missing, since the error code form of exists() gives false instead
    // of throwing.
    for (const auto& path : options.paths) {
        std::error_code error;
        if (!std::filesystem::exists(platform::to_fs_path(path), error))
            return fail("PATH", in_quotes(path) + " does not exist");
    }
    return {std::move(options), 0, ""};
}

}  // namespace sonavel::cli
