/*
 * Renders certificate pages from made-up outcomes and checks the HTML as text: the points of the
 * drawn curves, the escaping of names and figures, and the duration cell. checked_file makes a
 * passing outcome with fixed figures, which a test changes where it needs to, and certificate_html
 * turns it into a page. points_of and the plain searches then read that page, so they depend on
 * its exact markup, such as the order of a polyline's attributes.
 */
#include "batch/certificate.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "i18n/language_store.h"

namespace sonavel::batch {
namespace {

FileOutcome checked_file(const std::string& input, std::vector<float> short_term) {
    audio::LoudnessReading reading;
    reading.integrated_lufs = -23.0;
    reading.true_peak_dbtp = -3.0;
    // Ten steps make a second: the 108000 steps of the long curve give 10800 seconds.
    reading.duration_seconds = static_cast<double>(short_term.size()) / 10.0;
    // Copied before the vector is moved from below; in the other order the momentary curve would
    // be taken from a moved-from vector.
    reading.momentary_lufs = short_term;
    reading.short_term_lufs = std::move(short_term);
    FileOutcome outcome;
    outcome.input = input;
    outcome.status = "pass";
    outcome.input_loudness = reading;
    outcome.verdicts = {{"target", true, "-23.00 LUFS (-23.0 ±0.5 LU)"}};
    return outcome;
}

std::vector<std::string> points_of(const std::string& html, const std::string& css) {
    // The class name goes into the pattern unescaped, so it must hold no character with a meaning
    // in a regex.
    const std::regex polyline("<polyline class=\"" + css + "\" points=\"([^\"]*)\"");
    std::smatch found;
    // A missing curve gives an empty list, which the caller's count of points then reports.
    if (!std::regex_search(html, found, polyline)) return {};
    std::vector<std::string> points;
    std::istringstream in(found[1].str());
    for (std::string point; in >> point;) points.push_back(point);
    return points;
}

// Three hours at 100 ms a step are drawn in the columns a page can show, and
// a burst of one step stands in its column at its full height.
TEST(Certificate, ALongCurveIsDrawnInItsColumnsAndKeepsAShortBurst) {
    std::vector<float> steps(3 * 3600 * 10, -30.0f);
    steps[50000] = -8.0f;
    const CertificateBatch batch{"check", audio::builtin_specs().front(), "2027-01-02 10:00:00",
                                 "en_US"};
    const std::string html = certificate_html(batch, {checked_file("/music/long.wav", steps)});
    for (const char* curve : {"short-term", "momentary"}) {
        SCOPED_TRACE(curve);
        const auto points = points_of(html, curve);
        EXPECT_EQ(points.size(), CERTIFICATE_CURVE_COLUMNS);
        std::set<std::string> heights;
        // A point is "x,y", and only the part after the comma is kept. The set merges equal
        // heights, so a burst averaged with its neighbours still counts as one more height, but a
        // slope between bed and burst would add a third.
        for (const auto& point : points) heights.insert(point.substr(point.find(',') + 1));
        EXPECT_EQ(heights.size(), 2u) << "the bed and the burst, nothing between";
    }
}

TEST(Certificate, NamesAndFiguresAreWrittenAsTextNotMarkup) {
    const CertificateBatch batch{"check", audio::builtin_specs().front(), "2027-01-02 10:00:00",
                                 "en_US"};
    FileOutcome outcome = checked_file("/music/<b>Tom & \"Jerry\".wav", {-23.0f, -23.0f});
    outcome.status = "fail";
    outcome.verdicts = {{"ceiling", false, "-0.52 dBTP <max -1.0>"}};
    const std::string html = certificate_html(batch, {outcome});
    // The whole page is searched, so its own markup must not use this tag either.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Tom &amp; &quot;Jerry&quot;.wav"), std::string::npos);
    EXPECT_NE(html.find("-0.52 dBTP &lt;max -1.0&gt;"), std::string::npos);
}

// A duration reads as a clock does: minutes and seconds under an hour, and
// above it hours, with the minutes wrapping at 60; the hundredths round
// into the next second, minute and hour.
TEST(Certificate, ADurationReadsAsAClockWithHoursPastAnHour) {
    const CertificateBatch batch{"check", audio::builtin_specs().front(), "2027-01-02 10:00:00",
                                 "en_US"};
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0.0, "0:00.00"},         {7.25, "0:07.25"},        {59.994, "0:59.99"},
        {754.3, "12:34.30"},      {3599.99, "59:59.99"},    {3599.996, "1:00:00.00"},
        {3600.0, "1:00:00.00"},   {4500.0, "1:15:00.00"},   {5025.5, "1:23:45.50"},
        {7199.999, "2:00:00.00"}, {36000.0, "10:00:00.00"}, {90061.01, "25:01:01.01"},
    };
    // The label comes from the language store, so the search follows its wording.
    const std::string heading = "<th>" + i18n::get_text("certificate_duration") + "</th><td>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // No curve is needed: the duration shown is the reading's own figure, set next.
        FileOutcome outcome = checked_file("/music/long.wav", {});
        outcome.input_loudness->duration_seconds = c.seconds;
        const std::string html = certificate_html(batch, {outcome});
        const auto at = html.find(heading);
        ASSERT_NE(at, std::string::npos);
        const auto start = at + heading.size();
        EXPECT_EQ(html.substr(start, html.find('<', start) - start), c.shown);
    }
}

}  // namespace
}  // namespace sonavel::batch
