#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writers of the dashboard's tagged statistics text: every value is wrapped in
// a pair of tags that name its kind ("s[..]s", "i[..]i", "d[..]d", "b[..]b").
// Values are appended to an output text so that a record, list or page is
// built in one buffer. Nothing is escaped: the dashboard splits on the closing
// tags only.
namespace brisq::statistics::tagged {

// Appends the fixed-notation text of a double with `decimals` decimals, as "%.*f"
// writes it in the classic locale: no exponent, nan/-nan, inf/-inf.
void append_fixed(std::string& out, double v, int decimals);

void text(std::string& out, std::string_view v);
void integer(std::string& out, std::int64_t v);
void integer(std::string& out, std::uint64_t v);
inline void integer(std::string& out, std::int32_t v) { integer(out, static_cast<std::int64_t>(v)); }

// The three double forms.
void six(std::string& out, double v);    // six decimals ("%f")
void eight(std::string& out, double v);  // eight decimals, trailing zeros kept
void amount(std::string& out, double v, unsigned precision);  // an amount at its own precision
template <class Amount>
void amount(std::string& out, Amount const& a) {
    amount(out, static_cast<double>(a), a.precision());
}

void boolean(std::string& out, bool v);

// One record of a page: its position in the whole dataset, its text, "$$".
void page_entry(std::string& out, std::uint64_t position, std::string_view record_text);
// One record of a list: its text followed by "$$" (the last one included).
void list_entry(std::string& out, std::string_view record_text);

// A JSON string literal (quotes included) of a text from outside: quote,
// backslash and control bytes are escaped, every other byte is kept.
void json_string(std::string& out, std::string_view v);

// A JSON number in the fixed notation of append_fixed. JSON has no NaN or
// infinity: those are written null, as the JSON library writes them.
void json_fixed(std::string& out, double v, int decimals);

}  // namespace brisq::statistics::tagged
