#pragma once

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace brisq::fuzz {

// Bad input may be refused with an exception: only what escapes as anything else, or crashes,
// is a finding.
template <class F>
void attempt(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (std::exception const&) {
    }
}

// The input as one IPN frame; none when the frame itself is refused.
template <class Frame, class Data>
auto frame_of(Data const* data, std::size_t size) {
    std::shared_ptr<Frame> frame;
    attempt([&] { frame = std::make_shared<Frame>(std::string_view(reinterpret_cast<char const*>(data), size)); });
    return frame;
}

}  // namespace brisq::fuzz
