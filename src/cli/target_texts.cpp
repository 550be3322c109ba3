#include "cli/target_texts.h"

#include "cli/argument_checks.h"

namespace sonavel::cli {

namespace {

using audio::NormalizationType;

// "-16.0 LUFS", "-20.5 dBFS RMS", "-1.0 dBTP peak": a target at `value`
// (the number as it is to be shown) in its type's own terms.
std::string level_text(const audio::DeliverySpec& spec, const std::string& value) {
    const char* kind = spec.type == NormalizationType::rms    ? " RMS"
                       : spec.type == NormalizationType::peak ? " peak"
                                                              : "";
    return value + " " + audio::target_unit(spec) + kind;
}

// The target with its tolerance, then the ceiling (a peak type's target is
// its ceiling), then every other limit as the specifications' listing
// words them.
std::string aim_text(const audio::DeliverySpec& spec) {
    std::string text = level_text(spec, audio::format_fixed(spec.target, 1));
    if (const std::string tolerance = audio::tolerance_text(spec); !tolerance.empty())
        text +=
            spec.tolerance_below == spec.tolerance_above ? " " + tolerance : " (" + tolerance + ")";
    if (spec.dual_mono) text += " (dual mono)";
    if (spec.type != NormalizationType::peak)
        text += ", " + audio::format_fixed(spec.ceiling, 1) + " " + audio::ceiling_unit(spec) +
                (spec.type == NormalizationType::rms ? " peak" : "");
    audio::DeliverySpec others = spec;
    others.tolerance_below.reset();
    others.tolerance_above.reset();
    others.dual_mono = false;
    if (const std::string rest = audio::other_limits_text(others); !rest.empty())
        text += "; " + rest;
    return text;
}

std::string source_text(const CliOptions& options) {
    switch (options.target_source) {
        case TargetSource::command_line:
            return "from the command line";
        case TargetSource::spec_option:
            return "from --spec";
        case TargetSource::settings:
            return std::string("from the settings; ") +
                   (options.command == "gain"                          ? "--lufs or --tp"
                    : options.spec.type == NormalizationType::loudness ? "--spec or --lufs"
                                                                       : "--spec or --target") +
                   " to choose";
        case TargetSource::gain_default:
            return "a lossless gain's own, as the settings' specification aims at no loudness; "
                   "--lufs or --tp to choose";
    }
    return "";
}

// "(default: -23, from the settings: ebu-r128; -16 with another target
// option)": what an option is where no target option is given, and what it
// is beside one where that differs.
std::string from_settings(const std::string& value, const audio::DeliverySpec& of_settings,
                          const std::string& beside, const std::string& others) {
    return "(default: " + value + ", from the settings: " + of_settings.name +
           (beside == value ? "" : "; " + beside + " with " + others) + ")";
}

// Where the settings' specification is of a type the option does not set.
std::string of_another_type(const std::string& beside, const audio::DeliverySpec& of_settings,
                            const std::string& others) {
    return "(default: " + beside + " with " + others + "; with none, the settings' " +
           of_settings.name + ", of type " + std::string(audio::type_name(of_settings.type)) + ")";
}

// A ceiling as its option takes it: dBTP, said where the settings' counts
// sample peaks.
std::string ceiling_value(const audio::DeliverySpec& spec) {
    return number_text(spec.ceiling) + (spec.true_peak_ceiling ? "" : " dBFS sample peak");
}

}  // namespace

std::string target_line(const CliOptions& options) {
    const bool aims = options.command == "normalize" || options.command == "check" ||
                      (options.command == "gain" && !options.undo) ||
                      (options.command == "analyze" && options.album);
    if (!aims) return "";
    const audio::DeliverySpec& spec = options.spec;
    return "Target: " + (spec.custom() ? "" : spec.title + ", ") + aim_text(spec) + " — " +
           source_text(options);
}

TargetHelp target_help(const audio::DeliverySpec& of_settings) {
    const audio::DeliverySpec plain = CliOptions().spec;
    const audio::DeliverySpec& s = of_settings;
    const std::string others = "another target option";
    TargetHelp help;
    help.spec = "(default: " + s.name + ", from the settings" +
                (s.custom() ? "" : "; custom with --type, --target, --lufs or --tp") + ")";
    help.type = from_settings(std::string(audio::type_name(s.type)), s,
                              std::string(audio::type_name(plain.type)), others);
    std::string defaults;
    for (const auto type :
         {NormalizationType::loudness, NormalizationType::rms, NormalizationType::peak}) {
        audio::DeliverySpec typed = plain;
        typed.type = type;
        defaults += (defaults.empty() ? "" : ", ") +
                    level_text(typed, number_text(audio::default_target(type)));
    }
    help.target = "(default: " + level_text(s, number_text(s.target)) +
                  ", from the settings: " + s.name + "; with " + others +
                  ", the type's: " + defaults + ")";
    const std::string lufs = number_text(plain.target), tp = number_text(plain.ceiling);
    help.lufs = s.type == NormalizationType::loudness
                    ? from_settings(number_text(s.target), s, lufs, others)
                    : of_another_type(lufs, s, others);
    help.tp = s.type != NormalizationType::peak ? from_settings(ceiling_value(s), s, tp, others)
                                                : of_another_type(tp, s, others);
    if (gain_spec_of(s) == s) {
        help.gain_lufs = from_settings(number_text(s.target), s, lufs, "--tp");
        help.gain_tp = from_settings(ceiling_value(s), s, tp, "--lufs");
    } else {
        const std::string why = ", the settings' " + s.name + " being of type " +
                                std::string(audio::type_name(s.type)) + ")";
        help.gain_lufs = "(default: " + lufs + why;
        help.gain_tp = "(default: " + tp + why;
    }
    return help;
}

}  // namespace sonavel::cli
