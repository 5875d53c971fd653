#include "algo/universal/data_retention.hpp"

#include <boost/url/parse.hpp>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "algo/universal/account_balancing.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/clock.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/currency.hpp"
#include "ipn/server.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using PERCENT = currency::Currency<currency::PERCENT>;
using ASSET = currency::Currency<currency::ASSET>;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using PTS = currency::Currency<currency::PTS>;
using NPTS = currency::Currency<currency::NPTS>;
using std::chrono::system_clock;

std::array<std::string, DataRetention::SWITCHES> const DataRetention::SWITCH_NAMES{
    "mark_price_a", "mark_price_b", "liq_price_a", "liq_price_b", "pos_cont_a", "pos_cont_b", "ldmh",
    "ldmu",         "balance",      "ldlp_a_aps",  "ldlp_a_rps",  "ldlp_b_aps", "ldlp_b_rps"};

// Named: the module's own dataset and saver hold its types.
namespace retention_detail {

using R = DataRetention::Record;

// The sample list, in blocks of a fixed number of records. A full block never changes again, so
// a copy of the list (a view) shares the full blocks and copies only the last one, still filling:
// taken under the list's lock it costs a pointer per thousand samples, and the saver and the
// export then read it without the lock while sampling goes on. Each block has a number of its
// own, never given again in the process, under which the saver stores it: a stored block that
// was full is never written again.
class sample_list {
public:
    static constexpr std::size_t block_size = 1024;
    using block = std::vector<R>;

    struct view {
        std::vector<std::shared_ptr<block const>> blocks;
        std::uint64_t first_id = 0;  // the number of blocks.front()
        std::size_t head = 0;        // records at the front of the first block that are no longer in it
        std::size_t count = 0;

        // Calls f for every record, oldest first.
        template <class F>
        void each(F&& f) const {
            std::size_t skip = head;
            std::size_t left = count;
            for (auto const& b : blocks) {
                for (std::size_t i = skip; i < b->size() && left > 0; ++i, --left) f((*b)[i]);
                skip = 0;
            }
        }
    };

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    R const& front() const { return (*blocks.front())[head]; }
    R const& back() const { return blocks.back()->back(); }

    void push_back(R const& r) {
        if (blocks.empty() || blocks.back()->size() == block_size) {
            auto b = std::make_shared<block>();
            b->reserve(block_size);
            blocks.push_back(std::move(b));
        }
        blocks.back()->push_back(r);
        ++count;
    }

    void pop_front() {
        --count;
        if (++head == blocks.front()->size()) {
            blocks.pop_front();
            ++first_id;
            head = 0;
        }
    }

    void clear() {
        first_id += blocks.size();
        blocks.clear();
        head = 0;
        count = 0;
    }

    template <class It>
    void assign(It first, It last) {
        clear();
        for (; first != last; ++first) push_back(*first);
    }

    // Takes these blocks, numbered from `first`, as the list; `head` records of the first are
    // not in it. Every block but the last must be full.
    void adopt(std::uint64_t first, std::vector<std::shared_ptr<block>> taken, std::size_t skip) {
        blocks.assign(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        first_id = first;
        head = skip;
        count = 0;
        for (auto const& b : blocks) count += b->size();
        count -= head;
    }

    view snapshot() const {
        view v;
        v.first_id = first_id;
        v.head = head;
        v.count = count;
        v.blocks.reserve(blocks.size());
        for (auto const& b : blocks) {
            if (b->size() == block_size)
                v.blocks.push_back(b);
            else
                v.blocks.push_back(std::make_shared<block const>(*b));  // the last one
        }
        return v;
    }

private:
    std::deque<std::shared_ptr<block>> blocks;
    std::uint64_t first_id = 0;
    std::size_t head = 0;
    std::size_t count = 0;
};

// What the registry holds of the list: its blocks numbered first .. first + chunks - 1, each
// under DATASET_CHUNK + its number, the last one holding last_size records. Unknown (at start
// without a stored index, or one that could not be read): the next save removes whatever is
// stored and writes every block.
struct stored_form {
    bool known = false;
    std::uint64_t first = 0;
    std::size_t chunks = 0;
    std::size_t last_size = 0;
    std::string index;  // as stored
};

}  // namespace retention_detail

using retention_detail::R;
using retention_detail::stored_form;
using retention_detail::sample_list;

struct DataRetention::dataset {
    // Guards the list and the next sampling time.
    mutable std::mutex mtx;
    sample_list list;
    system_clock::time_point next_sampling{};
    // Read without the lock, as Cloud fields are.
    std::array<std::shared_ptr<CloudField<bool>>, SWITCHES> switches;
    // Set once the stored list has been taken (or found unreadable): an export before then would
    // be an empty file that looks like a complete one.
    std::atomic<bool> loaded{false};

    sample_list::view snapshot() const {
        std::lock_guard lock(mtx);
        return list.snapshot();
    }
    std::array<bool, SWITCHES> switches_on() const;
};

namespace {

enum switch_slot : std::size_t { MARK_PRICE_A, MARK_PRICE_B, LIQ_PRICE_A, LIQ_PRICE_B, POS_CONT_A, POS_CONT_B,
                                 LDMH, LDMU, BALANCE, LDLP_A_APS, LDLP_A_RPS, LDLP_B_APS, LDLP_B_RPS };

// The export's columns after the sample time, in file order.
struct column {
    char const* header;
    std::size_t switch_slot;
    bool is_time;
    std::size_t slot;
};
constexpr column columns[] = {
    {"Mark Price A TS;", MARK_PRICE_A, true, R::MARK_PRICE_A_TS},
    {"Mark Price B TS;", MARK_PRICE_B, true, R::MARK_PRICE_B_TS},
    {"Liquidation Price A TS;", LIQ_PRICE_A, true, R::LIQ_PRICE_A_TS},
    {"Liquidation Price B TS;", LIQ_PRICE_B, true, R::LIQ_PRICE_B_TS},
    {"LDMU TS;", LDMU, true, R::MAM_FREE_TS},
    {"Balance TS;", BALANCE, true, R::MAM_EQUITY_TS},
    {"Mark Price A;", MARK_PRICE_A, false, R::MARK_PRICE_A},
    {"Mark Price B;", MARK_PRICE_B, false, R::MARK_PRICE_B},
    {"Liquidation Price A;", LIQ_PRICE_A, false, R::LIQ_PRICE_A},
    {"Liquidation Price B;", LIQ_PRICE_B, false, R::LIQ_PRICE_B},
    {"Position A;", POS_CONT_A, false, R::POSITION_A},
    {"Position B;", POS_CONT_B, false, R::POSITION_B},
    {"LDMH;", LDMH, false, R::MARGIN_HEALTH},
    {"LDMU;", LDMU, false, R::MAM_FREE},
    {"Balance;", BALANCE, false, R::MAM_EQUITY},
    {"LDLP A, aps;", LDLP_A_APS, false, R::LD_APS_A},
    {"LDLP A, rps;", LDLP_A_RPS, false, R::LD_RPS_A},
    {"LDLP B, aps;", LDLP_B_APS, false, R::LD_APS_B},
    {"LDLP B, rps;", LDLP_B_RPS, false, R::LD_RPS_B},
};

std::int64_t nanoseconds_of(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

system_clock::time_point time_of(std::int64_t ns) {
    return system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds{ns})};
}

bool same_value(double a, double b) { return a == b || (!std::isnormal(a) && !std::isnormal(b)); }

void put_le(std::uint8_t* at, std::uint64_t bits) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::uint64_t get_le(std::uint8_t const* at) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{at[i]} << (8 * i);
    return bits;
}

std::uint8_t* encode_to(std::uint8_t* at, DataRetention::Record const& r) {
    if constexpr (std::endian::native == std::endian::little) {
        // The record's twenty fields lie in memory exactly as stored.
        static_assert(std::is_trivially_copyable_v<DataRetention::Record> &&
                      std::is_standard_layout_v<DataRetention::Record>);
        std::memcpy(at, &r, DataRetention::RECORD_SIZE);
        return at + DataRetention::RECORD_SIZE;
    }
    for (auto const t : r.times) put_le(at, static_cast<std::uint64_t>(t)), at += 8;
    for (auto const v : r.values) put_le(at, std::bit_cast<std::uint64_t>(v)), at += 8;
    return at;
}

// The blob of `count` records, which `each` hands over one by one, oldest first.
template <class Each>
std::vector<std::uint8_t> encode_all(std::size_t count, Each&& each) {
    std::vector<std::uint8_t> bytes(count * DataRetention::RECORD_SIZE);
    std::uint8_t* at = bytes.data();
    each([&at](DataRetention::Record const& r) { at = encode_to(at, r); });
    return bytes;
}

// "%f": fixed, six decimals; nan, -nan, inf and -inf as such. Exact conversion is slow, so the
// usual magnitudes take a shortcut: below 10^9, v * 10^6 is off the exact product by less than
// 0.12, and where its fraction lies at least 0.25 from one half both round to the same integer.
template <class Out>
void append_value(Out& out, double value) {
    if (std::fabs(value) < 1e9) {
        double const scaled = std::fabs(value) * 1e6;
        double const whole = std::floor(scaled);
        double const fraction = scaled - whole;
        if (std::fabs(fraction - 0.5) > 0.25) {
            auto const units = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            char buf[32];
            char* end = buf + sizeof buf;
            char* at = end;
            auto decimals = units % 1'000'000;
            for (int i = 0; i < 6; ++i, decimals /= 10) *--at = static_cast<char>('0' + decimals % 10);
            *--at = '.';
            auto integral = units / 1'000'000;
            do {
                *--at = static_cast<char>('0' + integral % 10);
                integral /= 10;
            } while (integral != 0);
            if (std::signbit(value)) *--at = '-';
            out.append(at, end);
            return;
        }
    }
    char buf[400];
    auto const res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

// Counts what the export would write, without writing it.
struct length_counter {
    std::uint64_t size = 0;
    void append(char const* begin, char const* end) { size += static_cast<std::uint64_t>(end - begin); }
    void push_back(char) { ++size; }
};

// commons::append_gmt_timestamp: a nanosecond time point has a four-digit year, so the stamp
// is always this long.
constexpr std::uint64_t time_cell_size = 24;

void append_time(std::string& out, std::int64_t ns) { commons::append_gmt_timestamp(out, time_of(ns)); }
void append_time(length_counter& out, std::int64_t) { out.size += time_cell_size; }

// One export of the list: the columns chosen when it starts and the list as it was then. Its
// size is counted before its first piece is made, so the answer carries its Content-Length, and
// the text is then made piece by piece: only one piece is held at a time.
class csv_export {
public:
    csv_export(std::array<bool, DataRetention::SWITCHES> const& on, sample_list::view list) : list_(std::move(list)) {
        header_ = "sep=;\r\nTimestamp;";
        for (auto const& c : columns) {
            if (!on[c.switch_slot]) continue;
            present_.push_back(&c);
            header_ += c.header;
        }
        header_ += "\r\n";
        length_counter counter;
        list_.each([&](R const& r) { line(counter, r); });
        size_ = header_.size() + counter.size;
        left_ = list_.count;
        index_ = list_.head;
    }

    std::uint64_t size() const { return size_; }

    // Appends the next piece of about `piece_size` bytes; false once the text is whole.
    bool next(std::string& out, std::size_t piece_size) {
        if (!header_given_) {
            out += header_;
            header_given_ = true;
        }
        while (left_ > 0 && out.size() < piece_size) {
            while (index_ >= list_.blocks[block_]->size()) ++block_, index_ = 0;
            line(out, (*list_.blocks[block_])[index_++]);
            --left_;
        }
        return left_ > 0;
    }

private:
    template <class Out>
    void line(Out& out, R const& r) const {
        append_time(out, r.times[R::TAKEN]);
        out.push_back(';');
        for (auto const* c : present_) {
            if (c->is_time)
                append_time(out, r.times[c->slot]);
            else
                append_value(out, r.values[c->slot]);
            out.push_back(';');
        }
        out.push_back('\r');
        out.push_back('\n');
    }

    sample_list::view list_;
    std::vector<column const*> present_;
    std::string header_;
    std::uint64_t size_ = 0;
    bool header_given_ = false;
    std::size_t block_ = 0;
    std::size_t index_ = 0;
    std::size_t left_ = 0;
};

// The exports being made in the process, at most DataRetention::MAX_EXPORTS.
std::atomic<std::size_t> exports_made{0};

// One place among them, freed when it goes.
class export_slot {
public:
    static std::unique_ptr<export_slot> take() {
        auto n = exports_made.load();
        do {
            if (n >= DataRetention::MAX_EXPORTS) return nullptr;
        } while (!exports_made.compare_exchange_weak(n, n + 1));
        return std::unique_ptr<export_slot>(new export_slot);
    }
    ~export_slot() { --exports_made; }
    export_slot(export_slot const&) = delete;
    export_slot& operator=(export_slot const&) = delete;

private:
    export_slot() = default;
};

// A source field of any amount type, read as a double.
template <class T>
auto reader(std::shared_ptr<CloudField<T>> field) {
    return [field] { return static_cast<double>(field->get()); };
}

}  // namespace

bool DataRetention::Record::compare_with(Record const& other) const {
    for (std::size_t i = 0; i < VALUE_SLOTS; ++i)
        if (!same_value(values[i], other.values[i])) return false;
    return true;
}

std::vector<std::uint8_t> DataRetention::encode(std::vector<Record> const& records) {
    return encode_all(records.size(), [&records](auto&& take) {
        for (auto const& r : records) take(r);
    });
}

std::vector<DataRetention::Record> DataRetention::decode(std::vector<std::uint8_t> const& bytes) {
    std::vector<Record> records(bytes.size() / RECORD_SIZE);
    std::uint8_t const* at = bytes.data();
    for (auto& r : records) {
        for (auto& t : r.times) t = static_cast<std::int64_t>(get_le(at)), at += 8;
        for (auto& v : r.values) v = std::bit_cast<double>(get_le(at)), at += 8;
    }
    return records;
}

namespace {

// The index of a stored list: "<first block> <blocks> <head> <count>".
std::string index_text(sample_list::view const& v) {
    return std::to_string(v.first_id) + ' ' + std::to_string(v.blocks.size()) + ' ' + std::to_string(v.head) + ' ' +
           std::to_string(v.count);
}

std::string chunk_key(std::uint64_t id) { return DataRetention::DATASET_CHUNK + std::to_string(id); }

std::vector<std::uint8_t> chunk_bytes(sample_list::block const& b) {
    return encode_all(b.size(), [&b](auto&& take) {
        for (auto const& r : b) take(r);
    });
}

}  // namespace

struct DataRetention::saver {
    // Guards everything below but `stored`.
    std::mutex mtx;
    // Wakes the thread: a list handed over, or the stop.
    std::condition_variable wake;
    // Wakes wait_for_save(): the thread has nothing left to do.
    std::condition_variable idle;
    std::optional<sample_list::view> queued;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
    // The last store failed: one is owed, even while sampling is off.
    std::atomic<bool> failed{false};
    // Used by whoever stores (the thread while busy, or the stop's caller once it is idle).
    stored_form stored;

    // Blocks written by a transaction of their own before the last one, at most: a save of many
    // new blocks (the first after an old store was loaded) holds the database a few milliseconds
    // at a time.
    static constexpr std::size_t chunks_per_write = 8;

    // Writes what changed since the last store: the blocks not stored yet, the one that has
    // grown, the removal of those aged out, and the index naming them. The index is written by
    // the last transaction, with the removals: until it commits, the stored list is the old one.
    // Reports a failure and keeps it owed.
    void store(sample_list::view const& list) {
        try {
            // As a bulk write: the pages of a replaced or removed block (and of an earlier
            // version's blob) are freed without being overwritten one by one, which would double
            // what a save writes and hold the database the longer.
            database::db::write_bulk([&] { write_changes(list); });
            failed = false;
        } catch (std::exception const& e) {
            failed = true;
            registry::report_failure(DATASET_INDEX, e.what());
        }
    }

    // What store() writes: transactions of the registry, the index's last. Throws when one fails.
    void write_changes(sample_list::view const& list) {
        if (list.count == 0) {
            registry::batch none;
            none.remove_prefixed(DATASET_CHUNK);
            none.remove(DATASET_INDEX);
            none.remove(FIELD_DATASET);
            registry::write(none);
            stored = {true, list.first_id, 0, 0, {}};
            return;
        }
        if (!stored.known) {
            // What an earlier run left outside its index, or an index that could not be read,
            // goes before anything is written.
            registry::batch clean;
            clean.remove_prefixed(DATASET_CHUNK);
            clean.remove(DATASET_INDEX);
            registry::write(clean);
            stored = {true, list.first_id, 0, 0, {}};
        }
        auto const stored_end = stored.first + stored.chunks;
        auto const index = index_text(list);
        registry::batch last;
        registry::batch group;
        std::size_t grouped = 0;
        bool changed = false;
        for (std::size_t i = 0; i < list.blocks.size(); ++i) {
            auto const id = list.first_id + i;
            auto const& b = *list.blocks[i];
            // Every block but the last is full, and a block only ever grows: one stored with
            // the size it has now is stored as it is.
            bool const named = id >= stored.first && id < stored_end;
            if (named && (id + 1 < stored_end || b.size() == stored.last_size)) continue;
            changed = true;
            // A block the index names is replaced together with the index; one it does not name
            // yet may go before it.
            if (named || i + 1 == list.blocks.size()) {
                last.set_blob(chunk_key(id), chunk_bytes(b));
                continue;
            }
            group.set_blob(chunk_key(id), chunk_bytes(b));
            if (++grouped == chunks_per_write) {
                registry::write(group);
                group = {};
                grouped = 0;
            }
        }
        if (grouped > 0) registry::write(group);
        for (auto id = stored.first; id < std::min(stored_end, list.first_id); ++id) {
            last.remove(chunk_key(id));
            changed = true;
        }
        if (changed || index != stored.index) {
            last.set_string(DATASET_INDEX, index);
            last.remove(FIELD_DATASET);
            registry::write(last);
        }
        stored = {true, list.first_id, list.blocks.size(), list.blocks.back()->size(), index};
    }

    void run() {
        for (;;) {
            sample_list::view job;
            {
                std::unique_lock lock(mtx);
                wake.wait(lock, [this] { return queued || stopping; });
                if (!queued) return;  // stopping, with every save done
                job = std::move(*queued);
                queued.reset();
                busy = true;
            }
            store(job);
            job = {};  // the blocks the list has dropped meanwhile go now
            {
                std::lock_guard lock(mtx);
                busy = false;
            }
            idle.notify_all();
        }
    }
};

DataRetention::DataRetention(std::shared_ptr<Cloud> cloud_)
    : Module(std::move(cloud_)), data(std::make_shared<dataset>()), saving(std::make_unique<saver>()) {
    using namespace std::chrono_literals;
    enabled_field = declare<bool>(
        FIELD_ENABLED, {.initial = false,
                        .persistent = true,
                        .broadcast = as<messaging::ev_broadcast_data_retention_enabled>,
                        .set = {messaging::ev_set_data_retention_enabled::MT,
                                [this](CloudField<bool>& f, messaging::record_ptr const& r) { on_set_enabled(f, r); }}});
    period_field = declare<std::chrono::seconds>(FIELD_PERIOD,
                                                 {.initial = 60s,
                                                  .persistent = true,
                                                  .broadcast = as<messaging::ev_broadcast_data_retention_period>,
                                                  .set = from<messaging::ev_set_data_retention_period>});
    interval_field = declare<std::chrono::seconds>(
        FIELD_INTERVAL, {.initial = 60s,
                         .persistent = true,
                         .broadcast = as<messaging::ev_broadcast_data_retention_interval>,
                         .set = {messaging::ev_set_data_retention_interval::MT,
                                 [this](CloudField<std::chrono::seconds>& f, messaging::record_ptr const& r) {
                                     on_set_interval(f, r);
                                 }}});
    std::array<std::string const*, SWITCHES> const keys{
        &FIELD_SWITCH_MARK_PRICE_A, &FIELD_SWITCH_MARK_PRICE_B, &FIELD_SWITCH_LIQ_PRICE_A, &FIELD_SWITCH_LIQ_PRICE_B,
        &FIELD_SWITCH_POS_CONT_A,   &FIELD_SWITCH_POS_CONT_B,   &FIELD_SWITCH_LDMH,        &FIELD_SWITCH_LDMU,
        &FIELD_SWITCH_BALANCE,      &FIELD_SWITCH_LDLP_A_APS,   &FIELD_SWITCH_LDLP_A_RPS,  &FIELD_SWITCH_LDLP_B_APS,
        &FIELD_SWITCH_LDLP_B_RPS};
    for (std::size_t i = 0; i < SWITCHES; ++i) {
        auto const& name = SWITCH_NAMES[i];
        switch_fields[i] = declare<bool>(
            *keys[i], {.initial = false,
                       .persistent = true,
                       .broadcast = with_symbol<messaging::ev_broadcast_data_retention_switch>(name),
                       // One command for all switches: each switch takes the commands that name it.
                       .set = keyed<bool, messaging::ev_set_data_retention_switch>(name)});
    }
    data->switches = switch_fields;
    needs({AccountBalancing::FIELD_MARGIN_HEALTH, OrderBook::FIELD_MARK_PRICE + "A", OrderBook::FIELD_MARK_PRICE + "B",
           Positions::FIELD_LIQUIDATION_PRICE + "A", Positions::FIELD_LIQUIDATION_PRICE + "B",
           Positions::FIELD_POSITION + "A", Positions::FIELD_POSITION + "B", AccountBalancing::FIELD_MAM_MARGIN_FREE,
           AccountBalancing::FIELD_MAM_MARGIN_EQUITY, LiquidationDistance::FIELD_LD_APS + "A",
           LiquidationDistance::FIELD_LD_RPS + "A", LiquidationDistance::FIELD_LD_APS + "B",
           LiquidationDistance::FIELD_LD_RPS + "B"});

    if (cloud->server) {
        cloud->server->add_http_get_request_handler(
            [weak = std::weak_ptr<dataset>(data)](ipn::HttpRequest& request, ipn::HttpResponse& response) {
                return answer(weak.lock(), request, response);
            });
    }
}

DataRetention::~DataRetention() { stop(); }

void DataRetention::run() {
    console::log("Module started: Data Retention");
    auto const now = clock::now();
    {
        std::lock_guard lock(data->mtx);
        data->next_sampling = now + interval_field->get();
    }
    next_save = now + DATA_SAVE_INTERVAL;

    auto& s = sources;
    s[Record::MARGIN_HEALTH].value = reader(cloud->get_field<PERCENT>(AccountBalancing::FIELD_MARGIN_HEALTH));
    auto const mark_a = cloud->get_field<ASSET>(OrderBook::FIELD_MARK_PRICE + "A");
    auto const mark_b = cloud->get_field<ASSET>(OrderBook::FIELD_MARK_PRICE + "B");
    auto const lqp_a = cloud->get_field<USD>(Positions::FIELD_LIQUIDATION_PRICE + "A");
    auto const lqp_b = cloud->get_field<USD>(Positions::FIELD_LIQUIDATION_PRICE + "B");
    s[Record::POSITION_A].value = reader(cloud->get_field<CONT>(Positions::FIELD_POSITION + "A"));
    s[Record::POSITION_B].value = reader(cloud->get_field<CONT>(Positions::FIELD_POSITION + "B"));
    auto const mam_free = cloud->get_field<USD>(AccountBalancing::FIELD_MAM_MARGIN_FREE);
    auto const mam_equity = cloud->get_field<USD>(AccountBalancing::FIELD_MAM_MARGIN_EQUITY);
    s[Record::LD_APS_A].value = reader(cloud->get_field<PTS>(LiquidationDistance::FIELD_LD_APS + "A"));
    s[Record::LD_RPS_A].value = reader(cloud->get_field<NPTS>(LiquidationDistance::FIELD_LD_RPS + "A"));
    s[Record::LD_APS_B].value = reader(cloud->get_field<PTS>(LiquidationDistance::FIELD_LD_APS + "B"));
    s[Record::LD_RPS_B].value = reader(cloud->get_field<NPTS>(LiquidationDistance::FIELD_LD_RPS + "B"));
    auto timed = [](source& to, auto const& field) {
        to.value = reader(field);
        to.updated = [field] { return field->update_tp(); };
    };
    timed(s[Record::MARK_PRICE_A], mark_a);
    timed(s[Record::MARK_PRICE_B], mark_b);
    timed(s[Record::LIQ_PRICE_A], lqp_a);
    timed(s[Record::LIQ_PRICE_B], lqp_b);
    timed(s[Record::MAM_FREE], mam_free);
    timed(s[Record::MAM_EQUITY], mam_equity);

    load_dataset();
    data->loaded = true;
}

DataRetention::Record DataRetention::take(system_clock::time_point t) const {
    Record r;
    r.times[Record::TAKEN] = nanoseconds_of(t);
    static constexpr std::pair<Record::time_slot, Record::value_slot> stamped[] = {
        {Record::MARK_PRICE_A_TS, Record::MARK_PRICE_A}, {Record::MARK_PRICE_B_TS, Record::MARK_PRICE_B},
        {Record::LIQ_PRICE_A_TS, Record::LIQ_PRICE_A},   {Record::LIQ_PRICE_B_TS, Record::LIQ_PRICE_B},
        {Record::MAM_FREE_TS, Record::MAM_FREE},         {Record::MAM_EQUITY_TS, Record::MAM_EQUITY},
    };
    for (auto const& [time, value] : stamped) r.times[time] = nanoseconds_of(sources[value].updated());
    for (std::size_t i = 0; i < Record::VALUE_SLOTS; ++i) r.values[i] = sources[i].value();
    return r;
}

void DataRetention::routine() {
    auto const t = clock::now();
    if (!enabled_field->get()) {
        // Sampling is off, but a removal of the stored list that failed is still owed.
        if (saving->failed && t >= next_save) {
            next_save = t + DATA_SAVE_INTERVAL;
            save_dataset();
        }
        return;
    }
    auto const record = take(t);
    auto const interval = interval_field->get();
    auto const oldest_kept = nanoseconds_of(t - period_field->get());
    {
        std::lock_guard lock(data->mtx);
        auto& list = data->list;
        if (interval.count() > 0) {
            if (t >= data->next_sampling) {
                data->next_sampling = t + interval;
                list.push_back(record);
            }
        } else if (interval.count() == 0) {
            if (list.empty() || !record.compare_with(list.back())) list.push_back(record);
        }
        // The list is in order of taking, so the old ones are at the front.
        while (!list.empty() && (list.front().times[Record::TAKEN] <= oldest_kept || list.size() > MAX_RECORDS))
            list.pop_front();
    }
    if (t >= next_save) {
        next_save = t + DATA_SAVE_INTERVAL;
        save_dataset();
    }
}

void DataRetention::save_dataset() {
    auto& s = *saving;
    std::unique_lock lock(s.mtx);
    if (s.stopping) {
        // The saver is gone or going: what still comes is stored here, after what it had.
        s.idle.wait(lock, [&s] { return !s.queued && !s.busy; });
        s.store(data->snapshot());
        return;
    }
    // Taken under the saver's lock, so that of two lists handed over (the main thread's and the
    // pipe's) the later one is stored last.
    s.queued = data->snapshot();
    if (!s.thread.joinable()) s.thread = std::thread([&s] { s.run(); });
    s.wake.notify_one();
}

void DataRetention::wait_for_save() {
    auto& s = *saving;
    std::unique_lock lock(s.mtx);
    s.idle.wait(lock, [&s] { return !s.queued && !s.busy; });
}

void DataRetention::stop() {
    auto& s = *saving;
    {
        std::unique_lock lock(s.mtx);
        if (s.stopping) return;
        // The save on its way ends first, so that one failing now still gets its one more try,
        // with the list as it is now.
        s.idle.wait(lock, [&s] { return !s.queued && !s.busy; });
        if (s.failed && s.thread.joinable()) s.queued = data->snapshot();
        s.stopping = true;
    }
    s.wake.notify_one();
    if (s.thread.joinable()) s.thread.join();
}

void DataRetention::save_and_stop() {
    if (enabled_field->get()) save_dataset();
    stop();
}

namespace {

// The list stored as blocks: the blocks named by the index, numbered as they were. Throws when
// the index or a block is missing or not what it says.
struct stored_blocks {
    std::uint64_t first = 0;
    std::vector<std::shared_ptr<sample_list::block>> blocks;
    std::size_t head = 0;
    std::string index;

    static stored_blocks read() {
        auto const text = registry::getString(DataRetention::DATASET_INDEX);
        auto const bad = [&text](std::string const& why) {
            return brisq::exception("The stored samples' index \"" + text + "\" " + why,
                                    "brisq::algo::universal::DataRetention::load_dataset()");
        };
        std::uint64_t numbers[4]{};
        char const* at = text.data();
        char const* const end = text.data() + text.size();
        for (auto& n : numbers) {
            while (at < end && *at == ' ') ++at;
            auto const r = std::from_chars(at, end, n);
            if (r.ec != std::errc{}) throw bad("is not four numbers");
            at = r.ptr;
        }
        if (at != end) throw bad("is not four numbers");
        auto const [first, chunks, head, count] = numbers;
        // Bounds before anything is read: no list this long is ever kept.
        if (chunks > DataRetention::MAX_RECORDS / sample_list::block_size + 2 || first > first + chunks)
            throw bad("names too many blocks");
        stored_blocks out;
        out.first = first;
        out.head = head;
        out.index = text;
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            auto const key = chunk_key(first + i);
            std::vector<std::uint8_t> bytes;
            try {
                bytes = registry::getBlob(key);
            } catch (std::invalid_argument const&) {
                throw bad("names a block that is not stored: \"" + key + "\"");
            }
            bool const last = i + 1 == chunks;
            if (bytes.size() % DataRetention::RECORD_SIZE != 0 || bytes.empty() ||
                bytes.size() / DataRetention::RECORD_SIZE > sample_list::block_size ||
                (!last && bytes.size() / DataRetention::RECORD_SIZE != sample_list::block_size))
                throw bad("names a block of " + std::to_string(bytes.size()) + " bytes: \"" + key + "\"");
            auto b = std::make_shared<sample_list::block>(DataRetention::decode(bytes));
            b->reserve(sample_list::block_size);  // the last one grows
            total += b->size();
            out.blocks.push_back(std::move(b));
        }
        if (chunks == 0 ? head != 0 || count != 0 : head >= out.blocks.front()->size() || total - head != count)
            throw bad("does not count its blocks' samples");
        return out;
    }
};

}  // namespace

void DataRetention::load_dataset() {
    auto& s = *saving;
    std::unique_lock saver_lock(s.mtx);
    // Nothing is being stored while the stored form is read and taken.
    s.idle.wait(saver_lock, [&s] { return !s.queued && !s.busy; });
    if (registry::contains(DATASET_INDEX)) {
        try {
            auto stored = stored_blocks::read();
            auto const chunks = stored.blocks.size();
            auto const last_size = chunks ? stored.blocks.back()->size() : 0;
            s.stored = {true, stored.first, chunks, last_size, stored.index};
            std::lock_guard lock(data->mtx);
            data->list.adopt(stored.first, std::move(stored.blocks), stored.head);
            // What is past the bound goes from the list, and from the store at the next save.
            while (data->list.size() > MAX_RECORDS) data->list.pop_front();
        } catch (std::exception const& e) {
            console::error(e.what(), "ERROR brisq::algo::universal::DataRetention::load_dataset()");
            s.stored = {};
        }
        return;
    }
    // A list stored whole by an earlier version: taken, and stored as blocks by the next save.
    s.stored = {};
    if (!registry::contains(FIELD_DATASET)) return;
    auto const records = decode(registry::getBlob(FIELD_DATASET));
    auto const skip = records.size() > MAX_RECORDS ? records.size() - MAX_RECORDS : 0;
    std::lock_guard lock(data->mtx);
    data->list.assign(records.begin() + static_cast<std::ptrdiff_t>(skip), records.end());
}

void DataRetention::on_set_enabled(CloudField<bool>& field, messaging::record_ptr const& record) {
    messaging::ev_set_data_retention_enabled const event(record);
    // Without a retention period nothing could be kept.
    field.set(period_field->get().count() == 0 ? false : event.value);
    if (!field.get()) {
        std::lock_guard lock(data->mtx);
        data->list.clear();
    }
    save_dataset();
}

void DataRetention::on_set_interval(CloudField<std::chrono::seconds>& field, messaging::record_ptr const& record) {
    messaging::ev_set_data_retention_interval const event(record);
    auto const old = field.get();
    field.set(event.get());
    // Moves by what was taken: an interval that could not be stored moves nothing.
    auto const moved = field.get() - old;
    std::lock_guard lock(data->mtx);
    data->next_sampling += moved;
}

std::array<bool, DataRetention::SWITCHES> DataRetention::dataset::switches_on() const {
    // Each switch is read once, before any column: a switch turned over during an export must
    // not leave lines, or the two columns one switch stands for, at odds with the header.
    std::array<bool, SWITCHES> on{};
    for (std::size_t i = 0; i < SWITCHES; ++i) on[i] = switches[i]->get();
    return on;
}

bool DataRetention::answer(std::shared_ptr<dataset> const& d, ipn::HttpRequest& request, ipn::HttpResponse& response) {
    if (!d) return false;  // the module is gone
    auto const parsed = boost::urls::parse_uri_reference(request.target);
    if (!parsed) return false;
    std::string const path = parsed->path();  // percent-decoded, without the query
    if (path != CSV_PATH) return false;
    response.set("Content-Type", ipn::Server::get_mime_type(path));
    // Made once the answers before it on the connection are written: pipelined requests for it
    // hold one export at a time, and the list is taken as it is then.
    response.deferred = [d](ipn::HttpResponse& r) -> std::optional<ipn::HttpBodyStream> {
        auto const refuse = [&r](std::string const& why) {
            r.status = 503;
            r.set("Retry-After", std::to_string(EXPORT_RETRY_AFTER.count()));
            r.set("Content-Type", ipn::Server::MIME_TYPE_HTML);
            r.body = why + ", retry in " + std::to_string(EXPORT_RETRY_AFTER.count()) + " s";
            return std::nullopt;
        };
        if (!d->loaded) return refuse("The stored samples are still being loaded");
        auto slot = export_slot::take();
        if (!slot) return refuse("Too many exports at once");
        // Only the list's block pointers are copied under its lock; sampling on the main thread
        // never waits for the text.
        auto made = std::make_shared<csv_export>(d->switches_on(), d->snapshot());
        ipn::HttpBodyStream body{made->size(), {}};
        body.next = [made, slot = std::shared_ptr<export_slot>(std::move(slot))](std::string& piece) mutable {
            bool const more = made->next(piece, EXPORT_PIECE_SIZE);
            // Built: the place goes to the next export, though the last piece is still being sent.
            if (!more) slot.reset();
            return more;
        };
        return body;
    };
    return true;
}

std::size_t DataRetention::exports_in_progress() { return exports_made.load(); }

std::vector<DataRetention::Record> DataRetention::records() const {
    auto const list = data->snapshot();
    std::vector<Record> out;
    out.reserve(list.count);
    list.each([&out](Record const& r) { out.push_back(r); });
    return out;
}

std::string DataRetention::csv() const {
    csv_export made(data->switches_on(), data->snapshot());
    std::string out;
    out.reserve(made.size());
    while (made.next(out, std::numeric_limits<std::size_t>::max())) {
    }
    if (out.size() != made.size())
        throw brisq::exception("The export counted " + std::to_string(made.size()) + " bytes and made " +
                                   std::to_string(out.size()),
                               "brisq::algo::universal::DataRetention::csv()");
    return out;
}


}  // namespace brisq::algo::universal
