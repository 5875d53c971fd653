/*
 * Checks at start-up that Currency<USD> compares with plain doubles as the money rules need, then
 * hands the arguments to run. BQ_SELF_CHECK prints an assertion-style report to standard error and
 * aborts whatever NDEBUG says, so a broken rule stops the process before anything trades. The
 * checks require NaN to equal NaN and each infinity to equal only itself, and NaN to be at most
 * NaN yet unordered with every other value. <cerrno> supplies program_invocation_short_name,
 * glibc's name of the running program, for the report.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/entry.hpp"
#include "core/currency.hpp"

// The standard assertion report, kept in release builds too: the money rules must hold
// before the program trades.
#define BQ_SELF_CHECK(expr)                                                                                 \
    ((expr) ? void(0)                                                                                       \
            : (std::fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, \
                            __FILE__, __LINE__, __PRETTY_FUNCTION__, #expr),                                \
               std::abort()))

int main(int argc, char** argv) {
    using brisq::currency::Currency;
    using brisq::currency::USD;

    brisq::app::install_signal_handler();

    // Finite amounts equal only their own value, zero included.
    BQ_SELF_CHECK(Currency<USD>(10.0) == 10.0);
    BQ_SELF_CHECK(!(Currency<USD>(10.0) == 0.0));
    BQ_SELF_CHECK(Currency<USD>(0.0) == 0.0);
    BQ_SELF_CHECK(!(Currency<USD>(0.0) == 10.0));
    // A finite amount never equals NaN or either infinity, on either side of ==.
    BQ_SELF_CHECK(!(Currency<USD>(10.0) == NAN));
    BQ_SELF_CHECK(!(Currency<USD>(NAN) == 10.0));
    BQ_SELF_CHECK(!(Currency<USD>(10.0) == INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) == 10.0));
    BQ_SELF_CHECK(!(Currency<USD>(10.0) == -INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(-INFINITY) == 10.0));
    // Unlike == between doubles, NaN must equal NaN here.
    BQ_SELF_CHECK(Currency<USD>(NAN) == NAN);
    BQ_SELF_CHECK(Currency<USD>(INFINITY) == INFINITY);
    BQ_SELF_CHECK(Currency<USD>(-INFINITY) == -INFINITY);
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) == -INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(-INFINITY) == INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) == NAN));
    BQ_SELF_CHECK(!(Currency<USD>(-INFINITY) == NAN));
    BQ_SELF_CHECK(!(Currency<USD>(NAN) == INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(NAN) == -INFINITY));
    // With <=, the infinities bound every finite amount from either side.
    BQ_SELF_CHECK(Currency<USD>(10.0) <= 100.0);
    BQ_SELF_CHECK(!(Currency<USD>(100.0) <= 10.0));
    BQ_SELF_CHECK(Currency<USD>(10.0) <= INFINITY);
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) <= 10.0));
    BQ_SELF_CHECK(!(Currency<USD>(10.0) <= -INFINITY));
    BQ_SELF_CHECK(Currency<USD>(-INFINITY) <= 10.0);
    // NaN is at most itself but neither above nor below anything else.
    BQ_SELF_CHECK(Currency<USD>(NAN) <= NAN);
    BQ_SELF_CHECK(!(Currency<USD>(NAN) <= INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) <= NAN));
    BQ_SELF_CHECK(!(Currency<USD>(NAN) <= -INFINITY));
    BQ_SELF_CHECK(!(Currency<USD>(-INFINITY) <= NAN));
    BQ_SELF_CHECK(!(Currency<USD>(NAN) <= 10.0));
    BQ_SELF_CHECK(!(Currency<USD>(10.0) <= NAN));
    BQ_SELF_CHECK(Currency<USD>(-INFINITY) <= INFINITY);
    BQ_SELF_CHECK(!(Currency<USD>(INFINITY) <= -INFINITY));
    BQ_SELF_CHECK(Currency<USD>(INFINITY) <= INFINITY);
    BQ_SELF_CHECK(Currency<USD>(-INFINITY) <= -INFINITY);

    // Reached only when every check held: a failed one has aborted.
    return brisq::app::run(argc, argv);
}
