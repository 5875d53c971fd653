/*
 * Turns one journal record into the ten texts of a table row, and into one compact JSON array of
 * those texts.
 */
#include "journal/journal_record.hpp"

#include <nlohmann/json.hpp>

namespace brisq {

std::int64_t JournalRecord::timestamp_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
}

std::vector<std::string> JournalRecord::dump(int index) const {
    // The index comes first and is supplied by the caller, not taken from the record; the type
    // goes out as its enum number.
    return {std::to_string(index),
            std::to_string(id),
            std::to_string(static_cast<std::int32_t>(type)),
            std::to_string(topic),
            routine_id.as_string(),
            std::to_string(timestamp_ms()),
            instance_id,
            context,
            message,
            std::to_string(alarm)};
}

std::string JournalRecord::dumpJson(int index) const {
    nlohmann::json row = nlohmann::json::array();
    for (auto& text : dump(index)) row.push_back(std::move(text));
    return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brisq
