#pragma once

#include <mutex>
#include <sstream>
#include <string>

#include "core/console.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// Collects console output for the life of the object. Reads take the console's lock, so a
// test may look while other threads (a journal writer, a server) are still writing.
class console_capture {
public:
    console_capture() { console::set_output(&out_); }
    // Under the console's lock: another thread may be printing a block into our stream.
    ~console_capture() {
        std::lock_guard lock(console::stdout_mtx);
        console::set_output(nullptr);
    }
    console_capture(console_capture const&) = delete;
    console_capture& operator=(console_capture const&) = delete;

    std::string text() {
        std::lock_guard lock(console::stdout_mtx);
        return out_.str();
    }
    bool contains(std::string const& part) { return text().find(part) != std::string::npos; }
    bool wait_for(std::string const& part) {
        return wait_until([&] { return contains(part); });
    }

private:
    std::ostringstream out_;
};

}  // namespace brisq::test
