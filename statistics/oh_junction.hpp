/*
 * Declares the record that links a share of one order to one horizontal. The record carries a
 * change mark and an open flag. Fields are public; the four setters route writes through the
 * change mark, and dump() renders the record for the junctions list.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

// Which share of which order belongs to which horizontal.
class OHJunction {
public:
    // Kept in step by the setters and by setModifiedFlag/clearModifiedFlag. modified() reads it
    // back as a bool.
    change_mark _modified;
    uid _id{std::uint64_t{0}};
    double _share = 0.0;  // 1.0 for the whole order
    uid _order_id{std::uint64_t{0}};
    uid _horizontal_id{std::uint64_t{0}};
    bool _open = true;

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void set_order_id(uid const& id);
    void set_horizontal_id(uid const& id);
    void set_share(double const& share);
    void set_is_open(bool const& open);
    bool is_open() const { return _open; }

    std::string dump() const;
};

}  // namespace brisq::statistics
