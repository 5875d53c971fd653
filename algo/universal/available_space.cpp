/*
 * Measures free disk space through an injectable probe at most once per interval, publishes the
 * byte count and keeps a low-space flag with hysteresis, journaling each flip. routine stamps the
 * time on every call but measures only once next_check has passed. decide_flag starts from the
 * flag's current value, so a reading between the limit and the clearing threshold leaves the flag
 * as it was. A throwing probe is caught, and a run of failures is journaled once.
 */
#include "algo/universal/available_space.hpp"

#include <exception>
#include <filesystem>

#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {

constexpr JournalRecordTopic topic = 13;

// Whole gibibytes, truncated, as the journal shows them.
std::string gigabytes(std::uint64_t bytes) { return std::to_string(bytes >> 30) + " GB"; }

// Builds the journal line for a flag change: the new state, the measured space, the relation sign
// and the limit, both in whole GiB.
std::string flag_text(std::string const& state, std::uint64_t bytes, std::string const& sign) {
    return journal::decorate_title("Min disk space flag") + " is now " + state +
           journal::decorate_entity("Available space", gigabytes(bytes)) + sign +
           journal::decorate_entity("Available space limit", gigabytes(AvailableSpace::SPACE_LIMIT));
}

}  // namespace

std::uint64_t AvailableSpace::working_directory_space() {
    return static_cast<std::uint64_t>(std::filesystem::space(".").available);
}

// next_check starts at the construction time, so the first routine call measures at once.
AvailableSpace::AvailableSpace(std::shared_ptr<Cloud> cloud_, space_probe probe_)
    : Module(std::move(cloud_)), probe(std::move(probe_)), next_check(clock::now()) {
    value_field = declare<std::uint64_t>(FIELD_VALUE, {.initial = 0, .broadcast = as<messaging::ev_broadcast_available_space>});
    flag_field = declare<bool>(FIELD_FLAG, {.initial = false,
                                            .persistent = true,
                                            .broadcast = as<messaging::ev_broadcast_available_space_flag>});
    timestamp_field = declare<std::chrono::system_clock::time_point>(
        FIELD_TIMESTAMP, {.initial = next_check, .broadcast = as<messaging::ev_broadcast_timestamp>});
}

void AvailableSpace::run() { console::log("Module started: Available Space"); }

void AvailableSpace::routine() {
    auto const now = clock::now();
    // Stamped before the interval check, so the timestamp advances every cycle even when no
    // measurement is due.
    timestamp_field->set(std::chrono::floor<std::chrono::seconds>(now));
    if (now < next_check) return;
    try {
        auto const bytes = probe();
        // Cleared on success so that the next failure is journaled again.
        failing = false;
        value_field->set(bytes);
        decide_flag(bytes);
    } catch (std::exception const& e) {
        // Thrown on, it would skip every later module of the cycle, every cycle.
        if (!failing)
            journal::error(journal::decorate_title("Available space") + " could not be measured: " +
                               journal::decorate_value(e.what()) + "; the last value and flag are kept",
                           topic, uid(std::uint64_t{0}), "");
        failing = true;
    }
    // The clock is read again after the probe, so the interval counts from the end of this
    // attempt, whether it succeeded or failed.
    next_check = clock::now() + AVAILABLE_SPACE_CHECK_INTERVAL;
}

void AvailableSpace::decide_flag(std::uint64_t bytes) {
    bool const raised = flag_field->get();
    // Example: with the limit 2,147,483,648 bytes, a reading of 2,000,000,000 raises the flag. A
    // later 2,160,000,000 keeps it raised because it is below 1.01 times the limit, about
    // 2,168,958,484. Only a reading above that drops it.
    if (!raised && bytes <= SPACE_LIMIT) {
        flag_field->set(true);
        journal::message(flag_text(journal::decorate_negative("TRUE"), bytes, " &#x2264; "), topic,
                         uid(std::uint64_t{0}), "");
    } else if (raised && static_cast<double>(bytes) > CLEARING_THRESHOLD) {
        flag_field->set(false);
        journal::message(flag_text(journal::decorate_positive("FALSE"), bytes, " > "), topic, uid(std::uint64_t{0}),
                         "");
    }
}

}  // namespace brisq::algo::universal
