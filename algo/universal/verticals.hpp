#pragma once

#include <string>

namespace brisq::algo::universal {

class Verticals {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The three FIELD___ keys keep their own mixed case; they are registered in run(), not in the constructor.
    // TradeMode looks up FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE by its literal text.
    static inline const std::string FIELD_TIMER = "verticals:timer";
    static inline const std::string FIELD___A_calc__block_size_cont = "A_calc__block_size_cont";
    static inline const std::string FIELD___B_calc__block_size_cont = "B_calc__block_size_cont";
    static inline const std::string FIELD___order_supposedly_placed = "order_supposedly_placed";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_A = "vertical_close_limit_a";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_B = "vertical_close_limit_b";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT = "vertical_close_limit";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_COEFFICIENT = "vertical_close_limit_coefficient";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_FLAG = "vertical_close_limit_flag";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE = "vertical_close_limit_block_size";
};

}  // namespace brisq::algo::universal
