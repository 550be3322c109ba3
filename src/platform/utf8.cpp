#include "platform/utf8.h"

namespace sonavel::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes a well-formed sequence starting with `lead` has, and the
// allowed range of its second byte (which rules out overlong forms,
// surrogates and code points above U+10FFFF). 0 for an invalid lead byte.
struct LeadInfo {
    int length;
    unsigned char second_min;
    unsigned char second_max;
};

LeadInfo lead_info(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const LeadInfo info = lead_info(lead);
        if (info.length == 1) {
            out += bytes[i++];
            continue;
        }
        if (info.length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Count how many bytes of the sequence are well formed.
        std::size_t good = 1;
        while (good < static_cast<std::size_t>(info.length) && i + good < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + good]);
            const bool ok = good == 1 ? (c >= info.second_min && c <= info.second_max)
                                      : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == static_cast<std::size_t>(info.length)) {
            out.append(bytes.substr(i, good));
        } else {
            out += kReplacement;
        }
        i += good;
    }
    return out;
}

}  // namespace sonavel::platform
