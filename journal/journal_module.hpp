#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/module.hpp"
#include "core/exception.hpp"
#include "ipn/event.hpp"
#include "journal/journal_record.hpp"

namespace brisq::algo::universal {

// Serves the stored journal to the dashboard: the number of records that pass a filter, one
// page of them, and the removal of a time range, each answered to the asking session only.
// It has no fields; the live feed belongs to the journal writer.
class Journal : public Module {
public:
    class IPN_RetrieveJournalSize final : public ipn::StringEvent {
    public:
        static constexpr std::uint16_t topic = 0xB9CD;
        explicit IPN_RetrieveJournalSize(std::shared_ptr<ipn::RawEvent> const& raw) : ipn::StringEvent(raw) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    class IPN_BroadcastJournalSize final : public ipn::LongEvent {
    public:
        static constexpr std::uint16_t topic = 0x7B1A;
        explicit IPN_BroadcastJournalSize(std::int64_t count) : ipn::LongEvent(count) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    class IPN_RetrieveJournalPage final : public ipn::StringEvent {
    public:
        static constexpr std::uint16_t topic = 0x38D2;
        explicit IPN_RetrieveJournalPage(std::shared_ptr<ipn::RawEvent> const& raw) : ipn::StringEvent(raw) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    class IPN_BroadcastJournalPage final : public ipn::StringEvent {
    public:
        static constexpr std::uint16_t topic = 0x900E;
        explicit IPN_BroadcastJournalPage(std::string page) : ipn::StringEvent(std::move(page)) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    class IPN_RemoveJournalPage final : public ipn::StringEvent {
    public:
        static constexpr std::uint16_t topic = 0x7C76;
        explicit IPN_RemoveJournalPage(std::shared_ptr<ipn::RawEvent> const& raw) : ipn::StringEvent(raw) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    class IPN_BroadcastJournalUpdated final : public ipn::VoidEvent {
    public:
        static constexpr std::uint16_t topic = 0x4F26;
        IPN_BroadcastJournalUpdated() = default;
        std::uint16_t get_topic() const override { return topic; }
    };

    explicit Journal(std::shared_ptr<Cloud> cloud);

    // Subscribes the remove, size and page handlers on the Cloud's web server.
    void run();

    // Each element of the value as a 32-bit integer: none for null, one for a single number,
    // every element of an array or every value of an object. Anything else that is not a
    // number fails with a JSON type error.
    template <class T>
    static std::set<T> make_set_from_json_array(nlohmann::json const& value) {
        std::set<T> out;
        auto add = [&out](nlohmann::json const& element) {
            if (!element.is_number()) {
                throw nlohmann::json::type_error::create(
                    302, std::string("type must be number, but is ") + element.type_name(), &element);
            }
            out.insert(static_cast<T>(element.get<std::int32_t>()));
        };
        if (value.is_null()) return out;
        if (value.is_array() || value.is_object()) {
            for (auto const& element : value) add(element);
        } else {
            add(value);
        }
        return out;
    }

    // The page answer: each record's ten texts, the first being its position in the whole
    // filtered list, counted from `begin`.
    static std::string page_json(std::vector<JournalRecord> const& records, std::int32_t begin);
};

}  // namespace brisq::algo::universal
