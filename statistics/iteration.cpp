/*
 * Defines Iteration's setters, each passing its field, the new value and the _modified change mark
 * to store_if_different. Fields without a setter are written directly by the owner and leave the
 * mark as it is.
 */
#include "statistics/iteration.hpp"

#include "core/record_field.hpp"

namespace brisq::statistics {

void Iteration::setTimestamp(std::uint64_t ms) { store_if_different(_timestamp, ms, _modified); }
void Iteration::setState(IterationState state) { store_if_different(_state, state, _modified); }
void Iteration::setMaturity(IterationMaturity maturity) { store_if_different(_maturity, maturity, _modified); }
void Iteration::setDirection(TradeVerticalSignalDirection direction) {
    store_if_different(_direction, direction, _modified);
}
void Iteration::setOpenedDoubleAmount(USD a) { store_if_different(_opened, a, _modified); }
void Iteration::setBlockSize(USD a) { store_if_different(_block_size, a, _modified); }

}  // namespace brisq::statistics
