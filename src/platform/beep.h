// The system's own sounds for the end of a batch.
#pragma once

namespace sonavel::platform {

// Plays the system's sound for an error or for a plain notice; false where
// the system has no such sounds (the caller then uses its toolkit's one beep).
bool system_beep(bool error);

}  // namespace sonavel::platform
