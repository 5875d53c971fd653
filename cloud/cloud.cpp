#include "cloud/cloud.hpp"

#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

Cloud::Cloud() : pipe(messaging::evloop::register_pipe()) {}

Cloud::~Cloud() = default;

bool Cloud::has_field(std::string const& name) const {
    std::lock_guard lock(fields_mtx);
    return fields.count(name) != 0;
}

}  // namespace brisq::algo::universal
