// The fuzz targets' own check: a failed condition aborts with its text, so the
// fuzzer keeps the input that led to it.
#pragma once
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}
#define CHECK(cond)               \
    do {                          \
        if (!(cond)) fail(#cond); \
    } while (0)
