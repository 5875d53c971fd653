/*
 * Creates a volume link with a fresh id and the modified flag set; setVolume hands the new amount
 * and that flag to store_if_different.
 */
#include "statistics/volume.hpp"

#include "core/record_field.hpp"

namespace brisq::statistics {

Volume::Volume(uid iteration, uid vertical, uid horizontal, currency::Currency<currency::USD> volume)
    : _iteration(iteration), _vertical(vertical), _horizontal(horizontal) {
    _modified = true;
    _id.generate();
    _volume = volume;
}

void Volume::setVolume(currency::Currency<currency::USD> a) { store_if_different(_volume, a, _modified); }

}  // namespace brisq::statistics
