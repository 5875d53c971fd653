/*
 * Serves the dashboard's journal requests over the web server. run() subscribes three handlers:
 * one removes a time range, one counts the matching records and one returns a page of them. Each
 * handler parses its JSON payload inside guarded(), reads the filter fields, calls the journal's
 * static queries and sends one reply event to the session that asked. page_json turns a page's
 * records into rows numbered from the requested start. run() needs the cloud's web server to be
 * set.
 */
#include "journal/journal_module.hpp"

#include <chrono>

#include "core/console.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

namespace {

using time_point = std::chrono::system_clock::time_point;

// Frame names pushed onto a failure's where list, one per handler, so a report shows which request
// failed.
const char* const SIZE_FRAME = "brisq::algo::universal::Journal::run()::IPN_RetrieveJournalSize";
const char* const PAGE_FRAME = "brisq::algo::universal::Journal::run()::IPN_RetrieveJournalPage";
const char* const REMOVE_FRAME = "brisq::algo::universal::Journal::run()::IPN_RemoveJournalPage";

// Milliseconds since the epoch; a value beyond the clock's range stands for its last instant
// instead of wrapping into the past.
time_point read_time(nlohmann::json const& request, const char* key) {
    auto const ms = request.at(key).get<std::uint64_t>();
    // The clock's largest instant counted in milliseconds; any larger request value maps to
    // time_point::max() rather than to an overflowed or negative count.
    constexpr auto last = std::chrono::duration_cast<std::chrono::milliseconds>(time_point::duration::max()).count();
    if (ms > static_cast<std::uint64_t>(last)) return time_point::max();
    return time_point(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// Read as unsigned 64-bit and narrowed, so -1 stays -1: a page without an upper bound.
std::int32_t read_narrowed(nlohmann::json const& request, const char* key) {
    // Any value above the int32 range wraps the same way, so 4294967295 is also read as -1.
    return static_cast<std::int32_t>(request.at(key).get<std::uint64_t>());
}

// An absent key reads as null: the empty set.
template <class T>
std::set<T> read_set(nlohmann::json const& request, const char* key) {
    auto it = request.find(key);
    // A present key whose value is null or an array is handed to make_set_from_json_array
    // unchanged.
    return Journal::make_set_from_json_array<T>(it == request.end() ? nlohmann::json() : *it);
}

// The search token is passed to the journal as the text matched with LIKE.
struct filter {
    std::string token;
    std::set<JournalRecordTopic> topics;
    std::set<JournalRecordType> types;
    time_point till;
    time_point from;
};

// In this order, so that a request with several faults fails on the first of them.
filter read_filter(nlohmann::json const& request) {
    filter f;
    f.token = request.at("token").get<std::string>();
    f.topics = read_set<JournalRecordTopic>(request, "topics");
    f.types = read_set<JournalRecordType>(request, "types");
    f.till = read_time(request, "till");
    f.from = read_time(request, "from");
    return f;
}

// Every failure leaves the handler as a brisq::exception under the handler's frame; the
// session reports it and nothing is answered.
template <class Body>
void guarded(const char* frame, std::shared_ptr<ipn::RawEvent> const& raw, Body&& body) {
    try {
        // A payload that is not JSON, a missing key or a value of the wrong type surfaces here as
        // a nlohmann::json::exception, which is reported together with the raw payload.
        body(nlohmann::json::parse(raw->payload));
    } catch (nlohmann::json::exception const& e) {
        throw brisq::exception(e.what(), raw->payload, frame);
    } catch (brisq::exception& e) {
        // A brisq::exception keeps its message and only gains this frame before it is rethrown.
        e.where.push_back(frame);
        throw;
    } catch (std::exception const& e) {
        throw brisq::exception(e.what(), frame);
    }
}

}  // namespace

Journal::Journal(std::shared_ptr<Cloud> cloud) : Module(std::move(cloud)) {}

// begin numbers the first row and grows by one per record, so with begin 40 and three records the
// rows are numbered 40, 41 and 42.
std::string Journal::page_json(std::vector<JournalRecord> const& records, std::int32_t begin) {
    nlohmann::json page = nlohmann::json::array();
    int index = begin;
    for (auto const& record : records) {
        nlohmann::json row = nlohmann::json::array();
        for (auto& text : record.dump(index++)) row.push_back(std::move(text));
        page.push_back(std::move(row));
    }
    // The replace handler turns invalid UTF-8 in record text into replacement characters instead
    // of throwing.
    return page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Journal::run() {
    console::log("Module started: Journal");
    ipn::Server* server = cloud ? cloud->server : nullptr;
    // Without a server nothing is subscribed, and the module fails at start.
    if (!server) throw brisq::exception("The web server is not set", "brisq::algo::universal::Journal::run()");

    server->subscribe(IPN_RemoveJournalPage::topic,
                      [](ipn::Server*, ipn::ServerWebSocketSession* session, std::shared_ptr<ipn::RawEvent> const& raw) {
                          guarded(REMOVE_FRAME, raw, [&](nlohmann::json const& request) {
                              // Both bounds are read before anything is deleted.
                              auto const till = read_time(request, "till");
                              auto const from = read_time(request, "from");
                              journal::remove(from, till);
                              // Only the requesting session is told that the journal changed, and
                              // only after the delete has returned.
                              session->send(IPN_BroadcastJournalUpdated().raw_event());
                          });
                      });

    server->subscribe(IPN_RetrieveJournalSize::topic,
                      [](ipn::Server*, ipn::ServerWebSocketSession* session, std::shared_ptr<ipn::RawEvent> const& raw) {
                          guarded(SIZE_FRAME, raw, [&](nlohmann::json const& request) {
                              auto const f = read_filter(request);
                              // Unlike remove, the count excludes records stamped exactly at till.
                              auto const count = journal::get_record_count(f.from, f.till, f.types, f.topics, f.token);
                              session->send(IPN_BroadcastJournalSize(count).raw_event());
                          });
                      });

    server->subscribe(IPN_RetrieveJournalPage::topic,
                      [](ipn::Server*, ipn::ServerWebSocketSession* session, std::shared_ptr<ipn::RawEvent> const& raw) {
                          guarded(PAGE_FRAME, raw, [&](nlohmann::json const& request) {
                              auto const f = read_filter(request);
                              auto const count = read_narrowed(request, "count");
                              // begin is both the query offset and the first row number of the
                              // reply.
                              auto const begin = read_narrowed(request, "begin");
                              auto const records =
                                  journal::get_journal_page(begin, count, f.from, f.till, f.types, f.topics, f.token);
                              session->send(IPN_BroadcastJournalPage(page_json(records, begin)).raw_event());
                          });
                      });
}

}  // namespace brisq::algo::universal
