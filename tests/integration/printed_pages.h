// A certificate as whoever it is handed to reads it: printed to PDF by a
// real browser, its text read back by pdftotext.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonavel::testing {

// One space for every run of blanks, no-break spaces among them, as the
// words of a printed line are read.
inline std::string words(std::string text) {
    text = std::regex_replace(text, std::regex("\xC2\xA0"), " ");
    return std::regex_replace(text, std::regex("[ \t]+"), " ");
}

inline std::vector<std::string> pages_of(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (auto at = text.find('\f'); at != std::string::npos; at = text.find('\f', start)) {
        pages.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) pages.push_back(text.substr(start));
    return pages;
}

inline std::string first_line(const std::string& page) {
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t") != std::string::npos) return words(line);
    return "";
}

// The pages of `certificate` (an HTML file) as pdftotext lays them out from
// the PDF that headless Chromium prints of it, beside it; none, failing the
// test, where either program fails.
inline std::vector<std::string> printed_pages(const std::filesystem::path& certificate) {
    std::filesystem::path pdf = certificate;
    pdf.replace_extension(".pdf");
    const auto printed = run_program(
        {SONAVEL_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
         "--print-to-pdf=" + pdf.string(), "file://" + certificate.string()});
    if (!std::filesystem::exists(pdf)) {
        ADD_FAILURE() << "no PDF printed: " << printed.standard_error;
        return {};
    }
    const auto read = run_program({SONAVEL_PDFTOTEXT, "-layout", pdf.string(), "-"});
    EXPECT_EQ(read.exit_code, 0) << read.standard_error;
    return pages_of(read.standard_output);
}

}  // namespace sonavel::testing
