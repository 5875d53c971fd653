/*
 * Serialises one order-to-horizontal junction as tagged text and changes its fields through
 * setters. Each setter hands the field, the new value and the junction's change mark to
 * store_if_different.
 */
#include "statistics/oh_junction.hpp"

#include "core/record_field.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

void OHJunction::set_order_id(uid const& id) { store_if_different(_order_id, id, _modified); }
void OHJunction::set_horizontal_id(uid const& id) { store_if_different(_horizontal_id, id, _modified); }
void OHJunction::set_share(double const& share) { store_if_different(_share, share, _modified); }
void OHJunction::set_is_open(bool const& open) { store_if_different(_open, open, _modified); }

// The field order here is id, horizontal, order, share, open. This differs from the header's
// declaration order, and the reader of the text depends on this order. share goes through
// tagged::six and open through tagged::boolean.
std::string OHJunction::dump() const {
    std::string out;
    out.reserve(96);
    tagged::text(out, _id.as_string());
    tagged::text(out, _horizontal_id.as_string());
    tagged::text(out, _order_id.as_string());
    tagged::six(out, _share);
    tagged::boolean(out, _open);
    return out;
}

}  // namespace brisq::statistics
