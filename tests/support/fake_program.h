// The fake tool installed under a program's name (say "ffprobe") in a test
// folder, with the actions it performs whatever arguments it gets, and the
// record of the calls it received.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonavel::testing {

inline const std::filesystem::path FAKE_TOOL = SONAVEL_FAKE_TOOL;

class FakeProgram {
  public:
    FakeProgram(const std::filesystem::path& folder, const std::string& name,
                const std::vector<std::string>& actions)
        : path_(folder / name) {
        std::filesystem::copy_file(FAKE_TOOL, path_,
                                   std::filesystem::copy_options::overwrite_existing);
        set_actions(actions);
    }

    void set_actions(const std::vector<std::string>& actions) const {
        std::string script;
        for (const auto& action : actions) script += action + "\n";
        write_file(path_.string() + ".actions", script);
    }

    // Every call received so far, each as its argument list (without argv[0]).
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> result;
        std::string text = read_file(path_.string() + ".calls");
        std::vector<std::string> args{""};
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\n') {
                result.push_back(args);
                args = {""};
            } else if (c == '\t') {
                args.emplace_back();
            } else if (c == '\\' && i + 1 < text.size()) {
                const char code = text[++i];
                args.back() += code == 't' ? '\t' : code == 'n' ? '\n' : code == 'r' ? '\r' : code;
            } else {
                args.back() += c;
            }
        }
        return result;
    }

    // What its "note" actions wrote, a line each, in the order they ran.
    std::vector<std::string> notes() const {
        std::vector<std::string> lines;
        std::string line;
        for (const char c : read_file(path_.string() + ".notes")) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace sonavel::testing
