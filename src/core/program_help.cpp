/*
 * Puts together the texts printed for --version and in the help from the names and tables in
 * constants, so a change there shows up here by itself. The functions share no state, and each
 * builds a new string on each call. Only the files section ends with a line break; after the other
 * two texts the caller has to add its own.
 */
#include "core/program_help.h"

#include "core/constants.h"

namespace sonavel::core {

std::string version_text(std::string_view program) {
    return std::string(program) + " " + std::string(constants::VERSION) + "\nCopyright (C) " +
           std::string(constants::COPYRIGHT_YEAR) + " " + std::string(constants::AUTHOR) +
           ".\nLicense MIT: the LICENSE file that comes with Sonavel.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.";
}

std::string data_files_help() {
    std::string text = "Files:\n";
    // Pads each name with blanks up to column 22 of its row: "options.ini" takes 2 + 11, so 9
    // blanks follow. The resize also cuts, so a name over 20 characters would lose its end.
    const auto row = [&text](std::string_view name, std::string_view what) {
        const std::size_t start = text.size();
        text.append("  ").append(name);
        text.resize(start + 22, ' ');
        text.append(what).append("\n");
    };
    row(constants::CONFIG_FILE_NAME, "the settings, shared by sonavel and sonavel-cli");
    row(constants::LOG_FILE_NAME, "a record of every normalized file");
    row(constants::ANALYSIS_LOG_FILE_NAME, "a record of every analyzed or tagged file");
    row("outputs.json", "the input and settings each output was made from");
#ifdef _WIN32
    // Both branches stop in mid-sentence at "portable"; the text appended after the #endif
    // completes either one.
    text += "\nThey live in %APPDATA%\\Sonavel, or beside the program in a portable\n";
#else
    text +=
        "\nThey live in the per-user data folder, $XDG_DATA_HOME/sonavel or else\n"
        "~/.local/share/sonavel, or beside the program in a portable\n";
#endif
    text.append("copy: one with a file ")
        .append(constants::PORTABLE_MARKER_FILE_NAME)
        .append(
            " beside the program. The language\nfiles are in the folder lang beside the "
            "program.\n");
    return text;
}

std::string accepted_extensions_text() {
    std::string text;
    for (const auto& extension : constants::AUDIO_FILE_EXTENSIONS) {
        if (!text.empty()) text += ' ';
        text += extension.extension;
    }
    for (const auto& extension : constants::VIDEO_FILE_EXTENSIONS)
        text += ' ' + std::string(extension.extension);
    return text;
}

}  // namespace sonavel::core
