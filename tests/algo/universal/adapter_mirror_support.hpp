#pragma once

#include <memory>
#include <string>

#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

// A bus payload of a letter (or symbol) and its value, as the per-adapter events carry them.
inline std::string lv(std::string const& letter, std::string const& value) { return letter + '\x1F' + value; }

// A module of one adapter, started on a client linked to a simulated adapter of its own.
template <class M>
struct linked_module {
    adapter_link& link;
    std::shared_ptr<M> module;
};

template <class M>
linked_module<M> start_linked(module_harness& h, Letter letter) {
    auto& link = h.linked_client(letter);
    auto module = h.make<M>(link.client.get());
    h.start(module);
    return {link, module};
}

}  // namespace brisq::test
