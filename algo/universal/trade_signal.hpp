#pragma once

namespace brisq::algo::universal {

class TradeSignal {
public:
    // Only declared so far; the module is not written yet.
    static constexpr bool pending_module = true;
};

}  // namespace brisq::algo::universal
