#include "gui/window_arguments.h"

#include "core/program_help.h"

namespace sonavel::gui {

WindowArguments parse_window_arguments(const std::vector<std::string>& arguments) {
    WindowArguments parsed;
    bool options_end = false;
    for (const std::string& argument : arguments) {
        if (!options_end && argument == "--") {
            options_end = true;
        } else if (!options_end && (argument == "--help" || argument == "-h")) {
            parsed.action = WindowArguments::Action::show_help;
            return parsed;
        } else if (!options_end && argument == "--version") {
            parsed.action = WindowArguments::Action::show_version;
            return parsed;
        } else {
            parsed.paths.push_back(argument);
        }
    }
    return parsed;
}

std::string window_help_text() {
    std::string text =
        "Usage: sonavel [OPTION]... [PATH]...\n"
        "Brings batches of audio files to a common loudness, in a window.\n"
        "\n"
        "Each PATH is listed at start as if dropped on the file table: a file is\n"
        "taken when its extension is one of ";
    text.append(core::accepted_extensions_text())
        .append(
            ",\n"
            "and a folder is walked for such files, its own files before its\n"
            "sub-folders.\n"
            "\n"
            "Each output is written as <stem>-Normalized.<ext> beside its input, or\n"
            "below the output folder chosen in the window (output_folder of the\n"
            "settings), where it keeps the path of its input below the folder that\n"
            "was listed, and with \"Keep file names\" (keep_names) its input's name.\n"
            "\n"
            "Options:\n"
            "  -h, --help     show this help and exit\n"
            "  --version      show the version and exit\n"
            "  --             take every later argument as a PATH, even one that\n"
            "                 begins with -\n"
            "Qt's own options are taken too, for example -platform offscreen.\n"
            "\n"
            "Exit status:\n"
            "  0    the window was closed, or the help or version was shown\n"
            "  134  the window could not open (for example without a display):\n"
            "       Qt says why on standard error and aborts\n"
            "\n")
        .append(core::data_files_help())
        .append(
            "\n"
            "Examples:\n"
            "  $ sonavel ~/Music/Album single.wav\n"
            "  $ sonavel -- -intro.wav\n"
            "\n"
            "sonavel-cli does the same work from a terminal or a script.\n");
    return text;
}

}  // namespace sonavel::gui
