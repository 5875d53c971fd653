#include "tests/algo/algo_fixture.hpp"

namespace {
// The drivers' tests share one database, log folder and web server per process.
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new brisq::test::algo_environment);
}  // namespace
