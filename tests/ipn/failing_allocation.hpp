#pragma once

namespace brisq::test {

// Makes one allocation of this thread fail while it is in scope: the one numbered `n` from now on
// (0 the first), by a throw of std::bad_alloc from the test program's operator new. Other threads,
// and this one unarmed, allocate as usual.
class failing_allocation {
public:
    explicit failing_allocation(long n);
    ~failing_allocation();
    failing_allocation(failing_allocation const&) = delete;
    failing_allocation& operator=(failing_allocation const&) = delete;
    // The armed allocation has been made, and failed.
    bool failed() const;
};

}  // namespace brisq::test
