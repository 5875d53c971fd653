// Precompiled for the benchmarks: Google Benchmark, and GoogleTest for those on the module harness,
// on top of what the libraries precompile.
#pragma once

#include "library.hpp"

#include <benchmark/benchmark.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
