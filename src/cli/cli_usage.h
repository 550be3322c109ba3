// What sonavel-cli says when it was not given a command it knows, or an
// option its command does not take: the commands, and the nearest name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace sonavel::cli {

// A command of sonavel-cli: its one line in the listing, and what its help
// says after that line.
struct CommandText {
    std::string_view name;
    std::string_view summary;
    std::string_view details;  // "" where the summary says it all
};

// In the order the help and the listing show them.
const std::vector<CommandText>& command_texts();

// Every command with its summary, a line each, and where to read more.
std::string commands_listing();

// Edits (insertions, deletions, substitutions and swaps of two neighbouring
// letters) between the two, as a typist makes them.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Of `names`, those `typed` most likely meant: the nearest within a few
// edits for its length, else those it begins; none where nothing is close.
// Leading dashes and case do not count.
std::vector<std::string> nearest_names(std::string_view typed,
                                       const std::vector<std::string>& names);

// "; did you mean "--lufs"?", or "" without a near name.
std::string did_you_mean(std::string_view typed, const std::vector<std::string>& names);

// The text of a command line CLI11 refused for a command missing, unknown
// or an option its command does not take; "" for any other refusal, which
// CLI11's own words describe. `arguments` are as typed.
std::string unknown_word_text(const CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace sonavel::cli
