// One fuzzer program per target: SONAVEL_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The lookup runs once, on the first input, and later calls reuse its result; an unknown name
    // aborts before any input reaches a target.
    static const sonavel::fuzz::Target* target = [] {
        const auto* found = sonavel::fuzz::target_named(SONAVEL_FUZZ_TARGET);
        if (!found) {
            std::fprintf(stderr, "no fuzz target %s\n", SONAVEL_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->run(data, size);
    return 0;
}
