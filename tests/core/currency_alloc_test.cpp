/*
 * Replaces the global operator new and delete with malloc-based versions that count allocations on
 * the current thread while armed. It then checks that constructing, copying, assigning, comparing
 * and doing arithmetic on Currency values allocates nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/currency.hpp"

// Counts the allocations made on this thread while a probe is armed. Replacing the
// global operator new covers every allocation in the test program.
namespace {
// These are thread-local, so allocations made by other threads are not counted.
thread_local bool armed = false;
thread_local long allocations = 0;

void* counted(std::size_t n) {
    if (armed) ++allocations;
    // Size zero is raised to 1 because operator new must return a distinct non-null pointer even
    // then. Failure throws, as the throwing form requires.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
    if (armed) ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
    if (armed) ++allocations;
    return std::malloc(n ? n : 1);
}
// Every new form above uses malloc, so each delete form calls free. The sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace brisq::currency;

template <class T>
bool exercise(double seed) {
    Currency<T> a(seed);
    Currency<T> b(static_cast<std::int64_t>(3));
    Currency<T> c(a);
    Currency<T> d(&c);
    d.set_precision(4);
    d = a;
    d = 2.5;
    auto e = a + b - c * 2.0 / 3.0 + 1.0;
    e += d;
    e -= b;
    auto ratio = a / b;
    // Results are folded into the returned bool so every operation has a used result.
    bool r = (a == b) || (a < e) || (a <= 1.0) || (e > ratio) || (e >= 0.5) || (a != c);
    r = r || e.abs().isZero() || e.isNaN() || static_cast<std::int32_t>(e) == 7;
    return r ^ (static_cast<double>(e) > 1e300);
}

TEST(CurrencyAllocation, ValueOperationsAllocateNothing) {
    // The probe itself works: a string allocates.
    armed = true;
    std::string* s = new std::string(64, 'x');
    armed = false;
    delete s;
    EXPECT_GE(allocations, 1);

    allocations = 0;
    armed = true;
    bool sink = false;
    for (double v : {1.25, -7.5, 1e12, 0.0}) {
        sink ^= exercise<USD>(v);
        sink ^= exercise<ASSET>(v);
        sink ^= exercise<PERCENT>(v);
    }
    armed = false;
    EXPECT_EQ(allocations, 0);
    ::testing::Test::RecordProperty("sink", sink);
}

}  // namespace
