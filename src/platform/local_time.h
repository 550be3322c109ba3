// The calendar time of this machine's time zone.
#pragma once

#include <ctime>

namespace sonavel::platform {

// `seconds` since the epoch as the local date and time; thread-safe.
std::tm local_time(std::time_t seconds);

}  // namespace sonavel::platform
