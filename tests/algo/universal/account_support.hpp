#pragma once

// Test helpers of the account modules: an adapter names its current instrument, and the
// siblings' fields that have no module of their own yet are registered on the Cloud.

#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

// The adapter lists one instrument of this type and currency and names it as current.
inline void give_instrument(adapter_link& link, ContractType type, std::string const& currency) {
    std::string const id = "I-" + std::to_string(static_cast<int>(type)) + "-" + currency;
    link.script().send<ipn::adapters::Broadcast_InstrumentsList>(
        {{id, id, 0.1, 1.0, type, 1.0, true, std::nullopt, currency}});
    link.script().send<ipn::adapters::Broadcast_Instrument>(id);
    link.sync();
}

// The adapter names an instrument it never listed: the client has none.
inline void take_instrument(adapter_link& link) {
    link.script().send<ipn::adapters::Broadcast_Instrument>("none");
    link.sync();
}

template <class T>
std::shared_ptr<algo::CloudField<T>> sibling_field(module_harness& h, std::string const& key, T initial) {
    if (h.cloud->has_field(key)) return h.cloud->get_field<T>(key);
    return h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
}

}  // namespace brisq::test
