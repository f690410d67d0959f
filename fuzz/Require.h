#pragma once
// A violated invariant must stop the run so the fuzzer keeps the input;
// assert() would vanish in a release build.

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                                                             \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);                          \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
