#pragma once

#include <ostream>
#include <streambuf>

#include "core/console.hpp"

namespace brisq::test {

// Sends the console nowhere for the life of the object: for benchmarks, whose connect and
// stop lines would only clutter the report. Nothing is kept, so writers on any thread cost
// nothing and share no buffer.
class quiet_console {
public:
    quiet_console() { console::set_output(&stream_); }
    ~quiet_console() {
        std::lock_guard lock(console::stdout_mtx);
        console::set_output(nullptr);
    }
    quiet_console(quiet_console const&) = delete;
    quiet_console& operator=(quiet_console const&) = delete;

private:
    class null_buffer : public std::streambuf {
    protected:
        int overflow(int c) override { return c; }
    };
    null_buffer buffer_;
    std::ostream stream_{&buffer_};
};

}  // namespace brisq::test
