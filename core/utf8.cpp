#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace brisq::utf8 {

namespace {

// Length of the well-formed sequence at `p` (1 to 4), or 0 when it is ill formed; on 0, `bad`
// is the length of the maximal subpart to replace by one U+FFFD.
std::size_t sequence(unsigned char const* p, std::size_t left, std::size_t& bad) noexcept {
    unsigned char const b = p[0];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char const c = i < left ? p[i] : 0;
        bool const ok = i < left && (i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF));
        if (!ok) {
            bad = i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t first_invalid(std::string_view text) noexcept {
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Most of what is sent is ASCII: eight bytes at a time while no high bit is set.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t const len = sequence(p + i, n - i, bad);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

std::string repaired(std::string_view text) {
    std::string out(text);
    repair(out);
    return out;
}

std::shared_ptr<std::string const> repaired(std::shared_ptr<std::string const> text) {
    if (valid(*text)) return text;
    return std::make_shared<std::string const>(repaired(std::string_view(*text)));
}

bool repair(std::string& text) {
    std::size_t start = first_invalid(text);
    if (start == text.size()) return false;
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, start);
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::size_t i = start;
    while (i < n) {
        std::size_t bad = 0;
        std::size_t const len = sequence(p + i, n - i, bad);
        if (len == 0) {
            out.append(replacement, 3);
            i += bad;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    text = std::move(out);
    return true;
}

}  // namespace brisq::utf8
