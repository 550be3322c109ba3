// How much memory the machine has, for the parts of the program that size
// what they keep by it.
#pragma once

#include <cstdint>
#include <optional>

namespace sonavel::platform {

// The machine's physical memory in bytes; nothing where the system does not
// tell.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace sonavel::platform
