// The certificate of a batch: one self-contained HTML file (no scripts, no
// files beside it) that names the specification, the program and the time,
// and for each file what it is, every measured figure, the verdict of each
// limit and its loudness over time; printable, a file a page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/delivery_spec.h"
#include "batch/report.h"

namespace sonavel::batch {

struct CertificateBatch {
    std::string task_type;  // "analyze", "check" or "normalize"
    // What the files were checked against or aimed at.
    audio::DeliverySpec spec;
    std::string made_at;   // the local time the batch ended, "YYYY-MM-DD HH:MM:SS"
    std::string language;  // the texts' language code, "de_DE"
};

// The local time now as a certificate states it.
std::string certificate_time_now();

// The texts in the program's language; numbers in the C locale, with the
// decimals of the reports.
std::string certificate_html(const CertificateBatch& batch,
                             const std::vector<FileOutcome>& outcomes);

// Writes it to `path`; returns the reason when it cannot.
std::optional<std::string> write_certificate(const std::string& path, const CertificateBatch& batch,
                                             const std::vector<FileOutcome>& outcomes);

}  // namespace sonavel::batch
