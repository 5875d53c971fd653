#include "tests/adapters/adapter_fixture.hpp"

namespace {
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new brisq::test::AdaptersEnvironment);
}  // namespace
