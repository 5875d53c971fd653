#include "cloud/cloud.hpp"

#include <nlohmann/json.hpp>

#include "core/currency.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

Cloud::Cloud() : pipe(messaging::evloop::register_pipe()) {}

Cloud::~Cloud() = default;

bool Cloud::has_field(std::string const& name) const {
    std::lock_guard lock(fields_mtx);
    return fields.count(name) != 0;
}

void Cloud::set_barriers(nlohmann::json table) { barriers.set(std::move(table)); }

std::string Cloud::dump_barriers() const { return barriers.dump(); }

std::shared_ptr<BarrierTable::lists const> Cloud::barrier_lists() const { return barriers.snapshot(); }

double Cloud::position_b_usd() const {
    return static_cast<double>(get_field<currency::Currency<currency::USD>>(POSITION_B_USD)->get());
}

std::shared_ptr<Barrier> Cloud::current_barrier() const { return barriers.current(position_b_usd()); }

std::shared_ptr<Barrier> Cloud::next_barrier() const { return barriers.next(position_b_usd()); }

std::shared_ptr<Barrier> Cloud::prev_barrier() const { return barriers.prev(position_b_usd()); }

}  // namespace brisq::algo::universal
