#pragma once

#include <cstdint>

#include "core/currency.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

// The link of one vertical's USD volume to an iteration (and maybe a horizontal).
class Volume {
public:
    change_mark _modified;
    uid _id{std::uint64_t{0}};
    uid _iteration{std::uint64_t{0}};
    uid _vertical{std::uint64_t{0}};
    uid _horizontal{std::uint64_t{0}};
    currency::Currency<currency::USD> _volume{0};

    Volume() = default;
    // A new link: fresh id, and flagged so that the owner writes it at its next save.
    Volume(uid iteration, uid vertical, uid horizontal, currency::Currency<currency::USD> volume);

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void setVolume(currency::Currency<currency::USD> a);
};

}  // namespace brisq::statistics
