/*
 * Appends kind-tagged values to a caller's string so that one buffer collects a whole record, list
 * or page. Every number goes through to_chars in fixed notation, and the JSON helpers reuse that
 * same fixed writer with JSON's own rules for strings and non-finite numbers.
 */
#include "statistics/tagged_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace brisq::statistics::tagged {

void append_fixed(std::string& out, double v, int decimals) {
    // NaN is handled before to_chars and keeps its sign, so a negative NaN is written "-nan".
    if (std::isnan(v)) {
        out += std::signbit(v) ? "-nan" : "nan";
        return;
    }
    // Largest finite double has 309 integral digits.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc{}) {  // cannot happen with this buffer; keep the text well formed anyway
        out += "nan";
        return;
    }
    out.append(buf, res.ptr);
}

void text(std::string& out, std::string_view v) {
    out += "s[";
    out += v;
    out += "]s";
}

void integer(std::string& out, std::int64_t v) {
    // 24 bytes hold any 64-bit integer, since the longest text, signed or unsigned, is 20
    // characters.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out += "i[";
    out.append(buf, res.ptr);
    out += "]i";
}

void integer(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out += "i[";
    out.append(buf, res.ptr);
    out += "]i";
}

void six(std::string& out, double v) {
    out += "d[";
    append_fixed(out, v, 6);
    out += "]d";
}

void eight(std::string& out, double v) {
    out += "d[";
    append_fixed(out, v, 8);
    out += "]d";
}

void amount(std::string& out, double v, unsigned precision) {
    out += "d[";
    // The precision is cast to int for to_chars; the template overload passes the amount's own
    // precision here.
    append_fixed(out, v, static_cast<int>(precision));
    out += "]d";
}

void boolean(std::string& out, bool v) { out += v ? "b[1]b" : "b[0]b"; }

void page_entry(std::string& out, std::uint64_t position, std::string_view record_text) {
    integer(out, position);
    out += record_text;
    out += "$$";
}

void list_entry(std::string& out, std::string_view record_text) {
    out += record_text;
    out += "$$";
}

void json_string(std::string& out, std::string_view v) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : v) {
        auto const c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void json_fixed(std::string& out, double v, int decimals) {
    // Both infinities and NaN become null; finite values keep the decimals the caller asked for.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    append_fixed(out, v, decimals);
}

}  // namespace brisq::statistics::tagged
