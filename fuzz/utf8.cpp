// The UTF-8 check that decides whether a peer's binary frame is taken, and the repair that every
// text leaving the process goes through: any bytes at all, as a faulty adapter or an old database
// row may hold them. The repair always gives valid UTF-8, keeps a valid text as it is and keeps
// the bytes before the first invalid one.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const in(reinterpret_cast<char const*>(data), size);
    std::size_t const first = brisq::utf8::first_invalid(in);
    std::string const out = brisq::utf8::repaired(in);
    if (first > in.size() || !brisq::utf8::valid(out)) std::abort();
    if (first == in.size() ? out != in : out.compare(0, first, in, 0, first) != 0) std::abort();
    // Each replacement stands for at least one byte and is three bytes long.
    if (out.size() > 3 * in.size()) std::abort();
    if (brisq::utf8::repaired(out) != out) std::abort();
    return 0;
}
