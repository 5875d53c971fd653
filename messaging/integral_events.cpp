#include "messaging/catalogue_definitions.hpp"
#include "messaging/convert.hpp"

namespace brisq::messaging {
#include "messaging/integral_events.def"
}  // namespace brisq::messaging
