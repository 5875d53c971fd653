#pragma once

#include <cctype>
#include <mutex>
#include <sstream>
#include <string>

#include "core/console.hpp"

namespace brisq::test {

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

// Captures the console for its lifetime.
class ConsoleCapture {
public:
    ConsoleCapture() { console::set_output(&out); }
    ~ConsoleCapture() { console::set_output(nullptr); }
    ConsoleCapture(ConsoleCapture const&) = delete;
    ConsoleCapture& operator=(ConsoleCapture const&) = delete;

    std::string text() const {
        std::lock_guard lock(console::stdout_mtx);
        return fold_console(out.str());
    }
    bool contains(std::string const& line) const { return text().find(fold_console(line)) != std::string::npos; }

private:
    std::ostringstream out;
};

}  // namespace brisq::test
