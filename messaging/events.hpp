#pragma once

// The catalogue of typed bus events: one class per bus type number. Most leaves are
// generated from the tables in messaging/*_events.def; the few that add fields or
// accessors of their own are written out below. Only declarations live here, so a
// translation unit that includes this header instantiates nothing; the definitions and
// vtables are compiled once into bq_messaging.
//
// A leaf built by the core has one value constructor; a leaf received from the bus has
// one constructor from the shared record, which throws what its payload's parse throws.
// Every leaf has `MT`, its type number, for subscriptions.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exec_timing.hpp"
#include "core/funding_mode.hpp"
#include "core/ld_state.hpp"
#include "core/usd_rate_algo.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "messaging/connector_event.hpp"
#include "messaging/event.hpp"

namespace brisq {
class Orderbook;
class ExternalOrderID;
class TradeVerticalSignal;
}  // namespace brisq

namespace brisq::messaging::mtg {
// Type numbers without a class: they only arrive from peers, and their subscribers act
// on the number alone.
inline constexpr std::array<mt, 13> classless{mt{42},  mt{319}, mt{474}, mt{535}, mt{539}, mt{608}, mt{626},
                                              mt{650}, mt{660}, mt{743}, mt{756}, mt{758}, mt{760}};
}  // namespace brisq::messaging::mtg

#define BQ_BUILT(name, number, base, params, init)  \
    class name final : public base {                \
    public:                                         \
        static constexpr messaging::mt MT{number};  \
        explicit name params;                       \
        messaging::mt topic() const override;       \
    };
#define BQ_PARSED(name, number, base)                     \
    class name final : public base {                      \
    public:                                               \
        static constexpr messaging::mt MT{number};        \
        explicit name(messaging::record_ptr const& record); \
        messaging::mt topic() const override;             \
    };
#define BQ_PARSED_GET(name, number, base, ret, accessor, expr) \
    class name final : public base {                           \
    public:                                                    \
        static constexpr messaging::mt MT{number};             \
        explicit name(messaging::record_ptr const& record);    \
        messaging::mt topic() const override;                  \
        ret accessor() const;                                  \
    };
#define BQ_SPECIAL(name, number, base, kind)

namespace brisq::messaging {
#include "messaging/integral_events.def"
#include "messaging/structured_events.def"
#include "messaging/value_events.def"
}  // namespace brisq::messaging
namespace brisq::messaging::exchange {
#include "messaging/exchange_events.def"
}  // namespace brisq::messaging::exchange
namespace brisq::messaging::adapter {
#include "messaging/adapter_events.def"
}  // namespace brisq::messaging::adapter
namespace brisq::messaging::dashboard {
#include "messaging/dashboard_events.def"
}  // namespace brisq::messaging::dashboard

#undef BQ_BUILT
#undef BQ_PARSED
#undef BQ_PARSED_GET
#undef BQ_SPECIAL

namespace brisq::messaging {

// Bus handshake. The items carry the values: id, version, device, os, comment, unit id.
// A received handshake also copies them into the fields; the unit id is read only from a
// list of exactly six items. Fewer than five items are refused.
class ev_ipn_handshake final : public string_vector_event {
public:
    static constexpr messaging::mt MT{1};
    std::string id;
    std::string version;
    std::string device;
    std::string os;
    std::string comment;
    std::int32_t unit_id{0};

    // The version comes first here but travels second, after the id.
    ev_ipn_handshake(std::string const& version_, std::string const& id_, std::string const& device_,
                     std::string const& os_, std::string const& comment_, std::int32_t const& unit_id_);
    explicit ev_ipn_handshake(record_ptr const& record);
    messaging::mt topic() const override;
};

// A market order request: side, letter, amount, portions. A short list is refused.
class ev_place_market_order final : public string_vector_event {
public:
    static constexpr messaging::mt MT{141};
    std::int32_t side{0};
    Letter letter{0};
    currency::Currency<currency::CONT> amount;
    std::int32_t portions{0};

    explicit ev_place_market_order(record_ptr const& record);
    messaging::mt topic() const override;
};

// Priced order requests: side, letter, amount, price (0 = the market's), portions. The type
// number names the order type. A short list is refused.
#define BQ_PRICED_ORDER_REQUEST(name, number)              \
    class name final : public string_vector_event {         \
    public:                                                 \
        static constexpr messaging::mt MT{number};          \
        std::int32_t side{0};                               \
        Letter letter{0};                                   \
        currency::Currency<currency::CONT> amount;          \
        double price{0.0};                                  \
        std::int32_t portions{0};                           \
                                                            \
        explicit name(record_ptr const& record);            \
        messaging::mt topic() const override;               \
    };
BQ_PRICED_ORDER_REQUEST(ev_place_limit_order, 142)
BQ_PRICED_ORDER_REQUEST(ev_place_post_only_order, 143)
BQ_PRICED_ORDER_REQUEST(ev_place_ioc_order, 375)
BQ_PRICED_ORDER_REQUEST(ev_place_fok_order, 376)
#undef BQ_PRICED_ORDER_REQUEST

// The order automaton's task list; the payload is the text as given.
class ev_broadcast_order_tasks final : public void_event {
public:
    static constexpr messaging::mt MT{147};
    std::string tasks;

    explicit ev_broadcast_order_tasks(std::string const& tasks_);
    messaging::mt topic() const override;
    std::string payload() const override;
};

// Page request of the verticals view: item 0 the first index (negative reads as 0),
// item 1 the count. Each call converts its item anew; a missing item is refused.
class ev_request_stats_verticals_data_page final : public string_vector_event {
public:
    static constexpr messaging::mt MT{504};
    explicit ev_request_stats_verticals_data_page(record_ptr const& record);
    messaging::mt topic() const override;
    std::int32_t first_idx() const;
    std::int32_t count() const;
};

// Page request of the fundings view, both items read as unsigned 64-bit numbers.
class ev_request_stats_fundings_data_page final : public string_vector_event {
public:
    static constexpr messaging::mt MT{549};
    explicit ev_request_stats_fundings_data_page(record_ptr const& record);
    messaging::mt topic() const override;
    std::uint64_t first_idx() const;
    std::uint64_t count() const;
};

// Date range requests: items 0 and 1 are milliseconds since the epoch. A date beyond the
// clock's nanosecond range is refused with std::out_of_range.
class ev_rebuild_stats_agg_fundings_list final : public string_vector_event {
public:
    static constexpr messaging::mt MT{543};
    explicit ev_rebuild_stats_agg_fundings_list(record_ptr const& record);
    messaging::mt topic() const override;
    std::chrono::system_clock::time_point get_date_from() const;
    std::chrono::system_clock::time_point get_date_till() const;
};

class ev_sync_stats_fundings_list final : public string_vector_event {
public:
    static constexpr messaging::mt MT{577};
    explicit ev_sync_stats_fundings_list(record_ptr const& record);
    messaging::mt topic() const override;
    std::chrono::system_clock::time_point get_date_from() const;
    std::chrono::system_clock::time_point get_date_till() const;
};

}  // namespace brisq::messaging

namespace brisq::messaging::dashboard {

// Stop or restart a program of the installation: `target` is "core" or an adapter letter;
// `detail` is kept, not read. Fewer than two items are refused.
class ev_dbd_stop_instance final : public string_vector_event {
public:
    static constexpr messaging::mt MT{315};
    std::string target;
    std::string detail;

    explicit ev_dbd_stop_instance(record_ptr const& record);
    messaging::mt topic() const override;
};

class ev_dbd_restart_instance final : public string_vector_event {
public:
    static constexpr messaging::mt MT{316};
    std::string target;
    std::string detail;

    explicit ev_dbd_restart_instance(record_ptr const& record);
    messaging::mt topic() const override;
};

}  // namespace brisq::messaging::dashboard
