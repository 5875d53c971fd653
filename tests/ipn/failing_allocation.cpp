// The test program's operator new, in front of the library's (or the sanitizer's, which then also
// frees what it gave).
#include "tests/ipn/failing_allocation.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <new>

namespace {
thread_local long allocations_before_failure = -1;
}

void* operator new(std::size_t size) {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) throw std::bad_alloc();
    using allocate = void* (*)(std::size_t);
    static allocate const next = reinterpret_cast<allocate>(::dlsym(RTLD_NEXT, "_Znwm"));
    return next(size);
}

namespace brisq::test {

failing_allocation::failing_allocation(long n) { allocations_before_failure = n; }
failing_allocation::~failing_allocation() { allocations_before_failure = -1; }
bool failing_allocation::failed() const { return allocations_before_failure < 0; }

}  // namespace brisq::test
