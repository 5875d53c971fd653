#pragma once

#include <string>

namespace brisq::algo::universal {

class TradeMode {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_BLOCK_SIZE_THRESHOLD_FLAG starts with "nt:" yet belongs to this module.
    static inline const std::string FIELD_TRADE_MODE = "tm::value";
    static inline const std::string FIELD_TRADE_MODE_AUTO = "tm::auto";
    static inline const std::string FIELD_SIGNAL_DELAY = "tm::delay";
    static inline const std::string FIELD_ORDER_TYPE_A = "tm::order_type_a";
    static inline const std::string FIELD_ORDER_TYPE_B = "tm::order_type_b";
    static inline const std::string FIELD_ORDER_TYPE_C = "tm::order_type_c";
    static inline const std::string FIELD_BLOCK_SIZE = "tm::block_size";
    static inline const std::string FIELD_BLOCK_SIZE_AUTO = "tm::block_size_auto";
    static inline const std::string FIELD_FLAT_SIGNAL_DELAY = "tm::flat::delay";
    static inline const std::string FIELD_FLAT_ORDER_TYPE_A = "tm::flat::order_type_a";
    static inline const std::string FIELD_FLAT_ORDER_TYPE_B = "tm::flat::order_type_b";
    static inline const std::string FIELD_FLAT_BLOCK_SIZE = "tm::flat::block_size";
    static inline const std::string FIELD_FLAT_BLOCK_SIZE_AUTO = "tm::flat::block_size_auto";
    static inline const std::string FIELD_FLAT_SWITCH_DELAY = "tm::flat::switch_delay";
    static inline const std::string FIELD_VOLATILE_SIGNAL_DELAY = "tm::volatile::delay";
    static inline const std::string FIELD_VOLATILE_ORDER_TYPE_A = "tm::volatile::order_type_a";
    static inline const std::string FIELD_VOLATILE_ORDER_TYPE_B = "tm::volatile::order_type_b";
    static inline const std::string FIELD_VOLATILE_BLOCK_SIZE = "tm::volatile::block_size";
    static inline const std::string FIELD_VOLATILE_BLOCK_SIZE_AUTO = "tm::volatile::block_size_auto";
    static inline const std::string FIELD_VOLATILE_SWITCH_DELAY = "tm::volatile::switch_delay";
    static inline const std::string FIELD_SWITCH_TIMER = "tm::timer";
    static inline const std::string FIELD_BLOCK_SIZE_THRESHOLD = "tm::block_size_threshold";
    static inline const std::string FIELD_BLOCK_SIZE_THRESHOLD_FLAG = "nt:block_size_threshold_flag";
};

}  // namespace brisq::algo::universal
