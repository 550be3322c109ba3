// A specification and its limits in the program's language, for the window
// and the certificate alike.
#pragma once

#include <string>
#include <vector>

#include "audio/delivery_spec.h"

namespace sonavel::batch {

// Its name as the list shows it: Custom's in the language, a built-in
// title that describes rather than names in the language, a name as it is.
std::string spec_title(const audio::DeliverySpec& spec);

// Each limit beyond the type, target and ceiling, worded to stand
// mid-sentence ("short-term loudness at most -18.0 LUFS"); none for Custom
// and a specification without any.
std::vector<std::string> spec_limit_parts(const audio::DeliverySpec& spec);

// The name of a judged limit (audio::LimitVerdict::limit) in the language:
// "Max short-term" for "max short-term"; the limit itself where the
// language has no word for it.
std::string limit_title(const std::string& limit);

}  // namespace sonavel::batch
