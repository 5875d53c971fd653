#pragma once

// What the three blockchain task kinds share: the fail-reason texts and the strict
// reading of the adapter's JSON task updates.

#include <cstdint>
#include <exception>
#include <string>

#include "core/exception.hpp"
#include "core/json_fields.hpp"
#include "core/uid.hpp"

namespace brisq::blockchain::detail {

inline std::string fail_reason_text(std::int32_t code) {
    switch (code) {
        case 0: return "unspecified";
        case 1: return "malformed";
        case 2: return "transport error";
        default: return "unknown";
    }
}

// Parses `text` as one JSON object (no comments) and lets `read` fill a fresh task from it.
// Any failure becomes a brisq::exception carrying the whole input and the parser's frame;
// no task is returned then.
template <class Task, class Read>
Task parse_task(std::string const& text, char const* frame, Read&& read) {
    try {
        auto const j = json_fields::json::parse(text, nullptr, true, false);
        Task task;
        read(j, task);
        return task;
    } catch (std::exception const& e) {
        throw brisq::exception(e.what(), text, frame);
    }
}

// Ids compare by number, tokens by pointer, amounts by the amount comparison (and are
// assigned by value only), the rest plainly.
template <class Field>
bool take_if_different(Field& mine, Field const& theirs) {
    if (mine == theirs) return false;
    mine = theirs;
    return true;
}

inline uid read_uid(json_fields::json const& j) { return uid(json_fields::read_string(j)); }

}  // namespace brisq::blockchain::detail
