/*
 * Benchmarks one routine() of the HH position module on the steady fixture.
 */
#include "bench/universal/ruverudu_hh_fixture.hpp"

using brisq::bench::routine;
BENCHMARK_TEMPLATE(routine, &brisq::test::hh_modules::position)->Name("ruverudu_position_dex_routine");
