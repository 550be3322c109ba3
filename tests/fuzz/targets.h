// Entry points for fuzzing every parser of text that Sonavel did not write:
// each takes arbitrary bytes, feeds them to one parser and checks what must
// hold whatever the input (a round trip, a property of the output); a
// broken property aborts, which the fuzzer reports like a crash. The same
// functions replay the kept inputs in the ordinary test suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sonavel::fuzz {

struct Target {
    std::string_view name;
    void (*run)(const std::uint8_t* data, std::size_t size);
};

const std::vector<Target>& targets();
const Target* target_named(std::string_view name);

}  // namespace sonavel::fuzz
