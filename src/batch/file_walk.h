// Which files a batch takes, and how a folder tree is walked for them. The
// window's folder button, files dropped on it and paths given at start all
// use these, and so does any other front end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonavel::batch {

// The part of a path after its last separator (on Windows either slash).
std::string_view base_name(std::string_view path);

// Whether the file's name, lower-cased, ends with one of the accepted audio or video
// extensions. Only the name counts, never the folders above it.
bool is_accepted_audio_file(std::string_view path);

// Whether `a` comes before `b` in the order a file manager shows names in:
// runs of digits compare as numbers ("Track 2" before "Track 10"), letters
// without regard to ASCII case; names equal in that sense fall back to
// their bytes, so that the order is total.
bool natural_less(std::string_view a, std::string_view b);

// Every accepted file below `folder`, top-down: a folder's own files in
// natural name order, then each sub-folder (in the same order) the same way.
// Links to folders are not followed; a folder that cannot be read is
// skipped. Paths are `folder` joined with the names on the way.
std::vector<std::string> walk_audio_files(const std::string& folder);

}  // namespace sonavel::batch
