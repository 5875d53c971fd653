#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/namespace_runner.hpp"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    // Before any thread exists; listing the tests needs no namespace.
    if (!listing) brisq::test::namespace_runner::enter();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
