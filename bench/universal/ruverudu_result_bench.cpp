/*
 * Benchmarks one routine() of the HH result module on the steady fixture.
 */
#include "bench/universal/ruverudu_hh_fixture.hpp"

using brisq::bench::routine;
BENCHMARK_TEMPLATE(routine, &brisq::test::hh_modules::result)->Name("ruverudu_result_routine");
