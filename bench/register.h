// The benchmark groups, registered by main() in this order.
#pragma once

namespace zadador_bench {

void RegisterOneDimensional();
void RegisterTwoDimensional();
void RegisterCrossCorrelation();
void RegisterCommand();
void RegisterDriverCall();

}  // namespace zadador_bench
