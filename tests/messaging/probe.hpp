#pragma once

#include <memory>
#include <string>
#include <utility>

#include "messaging/event.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::test {

// A leaf of any payload base for the tests: the base plus a type number.
template <class Base>
struct probe final : Base {
    template <class... A>
    explicit probe(A&&... a) : Base(std::forward<A>(a)...) {}
    messaging::mt topic() const override { return messaging::mt{9}; }
};

inline messaging::record_ptr record_with(std::string payload, std::string sender = {}) {
    auto r = std::make_shared<messaging::raw_event>(std::move(sender));
    r->payload = std::move(payload);
    return r;
}

}  // namespace brisq::test
