#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/uid.hpp"

namespace brisq {

enum class JournalRecordType : std::int32_t { MESSAGE = 0, WARNING = 1, ERROR = 2, VERBOSE = 3 };

// The area that wrote a record. Topics have no names: writers pass the numbers, and the
// journal only stores and filters them.
using JournalRecordTopic = std::int32_t;

// The code of an alarm, carried by the live feed only.
using Alarm = std::int32_t;

// One journal entry. Records in the queue and in the live feed carry id 0; only a record
// read back from the table has its row id (and then alarm 0, which the table does not keep).
struct JournalRecord {
    std::uint64_t id = 0;
    JournalRecordType type = JournalRecordType::MESSAGE;
    brisq::uid routine_id{std::uint64_t{0}};
    JournalRecordTopic topic = 0;
    std::chrono::system_clock::time_point timestamp{};
    std::string instance_id;
    std::string context;
    std::string message;
    Alarm alarm = 0;

    // Whole milliseconds since the epoch, truncated.
    std::int64_t timestamp_ms() const;

    // The ten texts: index, id, type, topic, routine id, timestamp (ms), instance id,
    // context, message, alarm.
    std::vector<std::string> dump(int index) const;
    // The same as one compact JSON array of strings. UTF-8 passes unchanged; bytes that are
    // not valid UTF-8 become U+FFFD, so a damaged text never stops the feed.
    std::string dumpJson(int index) const;
};

}  // namespace brisq
