// Which upload, which commands and which download make up each
// one-dimensional operation.
#pragma once

#include "board/commands.h"
#include "ops/sequence.h"

namespace zadador::ops {

// clang-format off
inline constexpr Recipe kRfft       {Upload::kReal,    Count::kN,      {CMD_FFT},                     Download::kComplex};
inline constexpr Recipe kCfft       {Upload::kComplex, Count::kN,      {CMD_FFT},                     Download::kComplex};
inline constexpr Recipe kIfft       {Upload::kComplex, Count::kN,      {CMD_IFFT},                    Download::kComplex};
inline constexpr Recipe kRPower     {Upload::kReal,    Count::kN,      {CMD_FFT, CMD_POWER},          Download::kBins};
inline constexpr Recipe kCPower     {Upload::kComplex, Count::kN,      {CMD_FFT, CMD_POWER},          Download::kBins};
inline constexpr Recipe kRLogpower  {Upload::kReal,    Count::kN,      {CMD_FFT, CMD_POWER, CMD_LOG}, Download::kBins};
inline constexpr Recipe kCLogpower  {Upload::kComplex, Count::kN,      {CMD_FFT, CMD_POWER, CMD_LOG}, Download::kBins};
inline constexpr Recipe kOverAll    {Upload::kComplex, Count::kBins,   {CMD_OVERALL},                 Download::kScalar};
inline constexpr Recipe kPeakScan   {Upload::kComplex, Count::kNPlus2, {CMD_PEAKSCAN},                Download::kScalar};
// ZOBAR_POverAll sends its two band bounds between the area read and the
// upload, then runs this.
inline constexpr Recipe kPOverAll   {Upload::kComplex, Count::kBins,   {CMD_POVERALL},                Download::kScalar};
// clang-format on

}  // namespace zadador::ops
