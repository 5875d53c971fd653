/*
 * Accumulates pushed samples and renders them as tagged text. An empty counter averages to 0.0,
 * while min and max keep their infinite starting values. reset assigns a default-constructed
 * Counter, which restores all four fields, and dump builds a fresh string through dump_to.
 */
#include "statistics/counter.hpp"

#include <cmath>

#include "statistics/tagged_text.hpp"

namespace brisq {

void Counter::push(double const& v) {
    if (!std::isfinite(v)) return;
    ++count;
    sum += v;
    if (min > v) min = v;
    if (v > max) max = v;
}

void Counter::reset() { *this = Counter{}; }

double Counter::average() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }

void Counter::dump_to(std::string& out, bool count_only) const {
    namespace t = statistics::tagged;
    if (count_only) {
        t::integer(out, count);
        return;
    }
    t::eight(out, sum);
    t::eight(out, min);
    t::eight(out, max);
    t::eight(out, average());
}

std::string Counter::dump(bool const& count_only) const {
    std::string out;
    dump_to(out, count_only);
    return out;
}

}  // namespace brisq
