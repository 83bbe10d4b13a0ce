// The shape that the one-dimensional operations share: read the area number
// that the board program names in _areano, upload, issue a chain of commands
// that stops at the first failure, download. ops/recipes.h says which
// upload, which commands and which download belongs to which operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace zadador::ops {

enum class Upload {
    kReal,     // ZOBAR_SetRealDatas: real samples, then CMD_REALDATA
    kComplex,  // ZOBAR_SetCplxDatas1: interleaved complex values
};

enum class Count {
    kN,       // N values
    kBins,    // N/2 + 1 complex values
    kNPlus2,  // N + 2 complex values
};

enum class Download {
    kComplex,  // ZOBAR_GetCplxDatas1: N complex values back into the array
    kBins,     // ZOBAR_GetRealDatas: N/2 + 1 words, mirrored on request
    kScalar,   // ZOBAR_GetScalar: the output scalar into *result
};

struct Chain {
    std::array<std::int32_t, 3> codes{};
    std::size_t length = 0;
    constexpr Chain(std::initializer_list<std::int32_t> list) {
        for (const std::int32_t code : list) {
            codes[length++] = code;
        }
    }
};

struct Recipe {
    Upload upload;
    Count count;
    Chain commands;
    Download download;
};

// The caller's arrays: input is uploaded, output receives a complex or bins
// download (mirrored when mirror is non-zero), result a scalar download.
struct Io {
    const float* input = nullptr;
    float* output = nullptr;
    float* result = nullptr;
    int mirror = 0;
};

// Checks that the recipe's counts fit the current N and reads the area
// number. The upload's element count, or -1 (nothing read) when they do not.
std::int32_t Begin(const Recipe& recipe);

// Upload, commands and download of recipe, in the area that Begin read.
int Finish(const Recipe& recipe, std::int32_t count, const Io& io);

// Begin, then Finish.
int Run(const Recipe& recipe, const Io& io);

}  // namespace zadador::ops
