#pragma once

#include "core/uid.hpp"

// The modified-flag rule that every statistics record shares: a setter stores
// its argument and flags the record only when the argument differs from the
// stored value. `==` has the stored value on the left, so an amount compares
// at the stored amount's precision and keeps that precision on assignment
// (value only); a NaN float is never equal, so it always counts as a change.
namespace brisq::statistics {

template <class T, class A>
inline void store_if_different(T& field, A const& arg, bool& modified) {
    if (field == arg) return;
    field = arg;
    modified = true;
}

// Identifiers compare by number, not by their text.
inline void store_if_different(uid& field, uid const& arg, bool& modified) {
    if (field.as_number() == arg.as_number()) return;
    field = arg;
    modified = true;
}

}  // namespace brisq::statistics
