#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brisq::test {

// Lets end-to-end tests run the real executable against its fixed paths ("/etc/...",
// "/var/log/...") without touching the machine: the test process moves itself into a
// private mount and network namespace, where every mount it makes is invisible outside and
// 127.0.0.1 is its own. Children it starts inherit both.
//
// enter() must be called first thing in main(), while the process has a single thread:
// namespaces belong to threads, and only threads started afterwards share the new ones.
class namespace_runner {
public:
    // Returns true when the namespaces are entered (needs CAP_SYS_ADMIN); otherwise
    // failure() says why, and tests that need them skip.
    static bool enter();
    static bool entered();
    static std::string const& failure();

    // Mounts `source` over `target` for the object's lifetime. A missing target is created
    // on a writable overlay of its nearest existing ancestor, so nothing is written to the
    // real file system. Throws std::runtime_error when not entered or a mount fails.
    class bind_mount {
    public:
        bind_mount(std::string source, std::string target);
        ~bind_mount();
        bind_mount(bind_mount const&) = delete;
        bind_mount& operator=(bind_mount const&) = delete;

    private:
        std::string target_;
    };
};

}  // namespace brisq::test
