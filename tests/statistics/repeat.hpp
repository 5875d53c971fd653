#pragma once

#include <string>

namespace brisq::test {

// `s` written `n` times: the expected text of a run of same-shaped fields.
inline std::string repeat(std::string const& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace brisq::test
