#pragma once

#include <cctype>
#include <string>

#include "tests/support/console_capture.hpp"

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

// Captures the console for its lifetime and reads it folded.
class ConsoleCapture {
public:
    std::string text() const { return fold_console(capture.text()); }
    bool contains(std::string const& line) const { return text().find(fold_console(line)) != std::string::npos; }

private:
    mutable console_capture capture;
};

}  // namespace brisq::test
