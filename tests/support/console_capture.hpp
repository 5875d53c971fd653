#pragma once

#include <cctype>
#include <cstddef>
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

// Console text without colour codes, with every run of white space (word-wrapping
// included) folded to one space, so log lines can be searched whatever their length.
inline std::string fold_console(std::string const& text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && text[i] != 'm') ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += text[i];
    }
    return out;
}

// Captures the console for its lifetime and reads it folded.
class ConsoleText {
public:
    std::string text() const { return fold_console(capture.text()); }
    bool contains(std::string const& part) const { return text().find(fold_console(part)) != std::string::npos; }
    std::size_t count(std::string const& part) const {
        auto const all = text();
        auto const needle = fold_console(part);
        std::size_t n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    mutable console_capture capture;
};

}  // namespace brisq::test
