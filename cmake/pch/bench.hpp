// Precompiled for the benchmarks: Google Benchmark on top of what the libraries precompile.
#pragma once

#include "library.hpp"

#include <benchmark/benchmark.h>
