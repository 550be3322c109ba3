#include "cli/cli_usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <limits>

#include "cli/argument_checks.h"
#include "core/number_format.h"

namespace sonavel::cli {

namespace {

// A name as it is compared: without its dashes, in lower case.
std::string bare(std::string_view name) {
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    std::string text(name);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An argument the user meant as an option: a dash, then not a number (a
// negative number is a value).
bool looks_like_option(const std::string& argument) {
    return argument.size() > 1 && argument.front() == '-' && !core::parse_decimal(argument);
}

// "--luf=-14" names "--luf".
std::string option_name(const std::string& argument) {
    return argument.starts_with("--") ? argument.substr(0, argument.find('=')) : argument;
}

std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const auto& name : option->get_lnames()) names.push_back("--" + name);
        for (const auto& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::string first_option(const std::vector<std::string>& arguments) {
    const auto found = std::ranges::find_if(arguments, looks_like_option);
    return found == arguments.end() ? "" : option_name(*found);
}

// `name` was given to `command` (the program itself where no command was
// parsed yet), which has no such option.
std::string unknown_option_text(const CLI::App& app, const CLI::App& command,
                                const std::string& name) {
    const std::string program = app.get_name();
    if (&command == &app) {
        for (const CLI::App* parsed : app.get_subcommands())
            if (const auto names = option_names(*parsed);
                std::ranges::find(names, name) != names.end())
                return program + ": " + name + " goes after the command: " + program + " " +
                       parsed->get_name() + " ... " + name;
    }
    const std::string where = &command == &app ? program : command.get_name();
    const std::string nearest = did_you_mean(name, option_names(command));
    return program + ": " + name + " is not an option of " + where +
           (nearest.empty()
                ? " (\"" + program + (&command == &app ? "" : " " + where) + " --help\" lists them)"
                : nearest);
}

}  // namespace

const std::vector<CommandText>& command_texts() {
    static const std::vector<CommandText> commands{
        {"analyze", "Measure the loudness of every file", ""},
        {"check", "Measure every file and judge it by every limit of a specification (--spec)", ""},
        {"normalize", "Write <name>-Normalized.<ext> beside every file", ""},
#ifdef SONAVEL_WITH_TAGS
        {"tag", "Write every file's loudness into its tags, changing no sound",
         "ReplayGain 2.0 (-18 LUFS) in MP3, FLAC, Ogg Vorbis and M4A; R128 gains (-23 LUFS) in "
         "Opus"},
        {"gain", "Change every MP3's and Opus file's loudness where it is, without re-encoding",
         "an MP3's frames' own gains moved by whole steps of 1.5 dB, an Opus header's output "
         "gain to 1/256 dB, as near the target as keeps the true peak under the ceiling, with "
         "a record that --undo (for MP3s also the common MP3 gain tool) takes back"},
#endif
        {"specs", "List the delivery specifications --spec takes, one a line", ""},
    };
    return commands;
}

std::string commands_listing() {
    std::size_t width = 0;
    for (const auto& command : command_texts()) width = std::max(width, command.name.size());
    std::string text = "Commands:\n";
    for (const auto& command : command_texts())
        text += "  " + std::string(command.name) +
                std::string(width + 2 - command.name.size(), ' ') + std::string(command.summary) +
                "\n";
    return text + "\"sonavel-cli COMMAND --help\" lists the options of a command.";
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table: a swap looks two letters back.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::vector<std::string> nearest_names(std::string_view typed,
                                       const std::vector<std::string>& names) {
    const std::string word = bare(typed);
    // A slip or two in a long word, one in a short one; a word of one or
    // two letters is too short to be told from another by its letters.
    const std::size_t allowed = word.size() <= 2 ? 0 : word.size() <= 5 ? 1 : 2;
    std::vector<std::string> nearest;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const auto& name : names) {
        const std::size_t distance = edit_distance(word, bare(name));
        if (distance > allowed || distance > best) continue;
        if (distance < best) nearest.clear();
        best = distance;
        if (std::ranges::find(nearest, name) == nearest.end()) nearest.push_back(name);
    }
    if (!nearest.empty() || word.size() < 2) return nearest;
    for (const auto& name : names)
        if (bare(name).starts_with(word) && std::ranges::find(nearest, name) == nearest.end())
            nearest.push_back(name);
    return nearest;
}

std::string did_you_mean(std::string_view typed, const std::vector<std::string>& names) {
    const auto nearest = nearest_names(typed, names);
    if (nearest.empty()) return "";
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < nearest.size(); ++i)
        text += (i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ") + in_quotes(nearest[i]);
    return text + "?";
}

std::string unknown_word_text(const CLI::App& app, const std::vector<std::string>& arguments) {
    const std::string program = app.get_name();
    const auto parsed = app.get_subcommands();
    if (parsed.empty()) {
        // Before a command, only the program's own flags can stand.
        const auto word = std::ranges::find_if(
            arguments, [](const std::string& argument) { return !looks_like_option(argument); });
        std::vector<std::string> names;
        for (const auto& command : command_texts()) names.emplace_back(command.name);
        const std::string option = first_option(arguments);
        const std::string near_flag = did_you_mean(option, option_names(app));
        const std::string problem =
            word != arguments.end()
                ? in_quotes(*word) + " is not a command" + did_you_mean(*word, names)
            : !near_flag.empty() ? option + " is not an option of " + program + near_flag
            : !option.empty()    ? "give a command before " + option
                                 : "give a command";
        return program + ": " + problem + "\n\n" + commands_listing();
    }
    // What the program itself was left with came before the command.
    if (const std::string name = first_option(app.remaining(false)); !name.empty())
        return unknown_option_text(app, app, name);
    for (const CLI::App* command : parsed)
        if (const std::string name = first_option(command->remaining(false)); !name.empty())
            return unknown_option_text(app, *command, name);
    return "";
}

}  // namespace sonavel::cli
