#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "messaging/catalogue_definitions.hpp"

namespace brisq::messaging {
#include "messaging/value_events.def"
}  // namespace brisq::messaging
