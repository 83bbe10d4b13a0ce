#include "ops/sequence.h"

#include <cstring>

#include "board/command_channel.h"
#include "frame/board_context.h"
#include "transfer/area.h"
#include "transfer/transfers.h"
#include "zadador/vizi32.h"

namespace zadador::ops {
namespace {

// The upload's element count for the current N, or -1 when its word count
// does not fit a signed 32-bit int.
std::int32_t UploadCount(Count count) {
    const std::int64_t n = Board().size;
    std::int64_t elements = n;
    switch (count) {
        case Count::kN:
            elements = n;
            break;
        case Count::kBins:
            elements = n / 2 + 1;
            break;
        case Count::kNPlus2:
            elements = n + 2;
            break;
    }
    // Complex uploads and downloads move two words per element; the real
    // upload's download is complex too.
    return transfer::FitsWordCount(2 * elements) ? static_cast<std::int32_t>(elements) : -1;
}

// Reads _areano into BoardContext::currentArea.
void ReadArea() {
    BoardContext& b = Board();
    DrvReadWord(b.symbolAddress[kSymAreano], &b.currentArea);
}

// Issues the codes in order. False at the first non-zero result.
bool RunChain(const Chain& chain) {
    for (std::size_t i = 0; i < chain.length; ++i) {
        if (IssueCommand(chain.codes[i]) != 0) {
            return false;
        }
    }
    return true;
}

// Fills data[N-k] = data[k] for k = 1 .. N/2-1 after a bins download.
void MirrorSpectrum(float* data) {
    const BoardContext& b = Board();
    std::int32_t j = b.binCount - 2;
    for (std::int32_t i = b.binCount; i < b.size; ++i, --j) {
        std::memcpy(&data[i], &data[j], sizeof(float));
    }
}

}  // namespace

std::int32_t Begin(const Recipe& recipe) {
    const std::int32_t count = UploadCount(recipe.count);
    if (count >= 0) {
        ReadArea();
    }
    return count;
}

// The transfers are called directly, not through their exports: the
// exports add only the readiness guard this operation's own export has
// already applied (ops/operations.h).
int Finish(const Recipe& recipe, std::int32_t count, const Io& io) {
    const BoardContext& b = Board();
    const int area = b.currentArea;
    const int uploaded = recipe.upload == Upload::kReal
                             ? transfer::SetRealDatas(area, count, io.input)
                             : transfer::SetCplxDatas1(area, count, io.input);
    if (uploaded != 0 || !RunChain(recipe.commands)) {
        return 1;
    }
    switch (recipe.download) {
        case Download::kComplex:
            transfer::GetCplxDatas1(area, b.size, io.output);
            break;
        case Download::kBins:
            transfer::GetRealDatas(area, b.binCount, io.output);
            if (io.mirror != 0) {
                MirrorSpectrum(io.output);
            }
            break;
        case Download::kScalar:
            transfer::GetScalar(io.result);
            break;
    }
    return 0;
}

int Run(const Recipe& recipe, const Io& io) {
    const std::int32_t count = Begin(recipe);
    return count < 0 ? 1 : Finish(recipe, count, io);
}

}  // namespace zadador::ops
