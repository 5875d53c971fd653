#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// What buying at X's best ask and selling at Y's best bid would gain, for one ordered pair of
// adapters: in price points and, relative to X's ask and scaled by "k", in normalised points,
// with the highest and lowest value of each since the dashboard last cleared them.
class Deltas : public Module {
public:
    using NPTS = currency::Currency<currency::NPTS>;
    using PTS = currency::Currency<currency::PTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its pair name ("AB", "BA", "AD", "DA", "BD", "DB", "CD", "DC").
    static inline const std::string FIELD_DELTA_NPTS = "delta:npts:";
    static inline const std::string FIELD_DELTA_NPTS_MIN = "delta:npts:min:";
    static inline const std::string FIELD_DELTA_NPTS_MAX = "delta:npts:max:";
    static inline const std::string FIELD_DELTA_PTS = "delta:pts:";
    static inline const std::string FIELD_DELTA_PTS_MIN = "delta:pts:min:";
    static inline const std::string FIELD_DELTA_PTS_MAX = "delta:pts:max:";

    // The pair name is the letters of X and Y, in this order.
    Deltas(std::shared_ptr<Cloud> cloud, std::string pair, adapters::Client* client_x, adapters::Client* client_y);

    // Takes "k" of K. The six values are re-sent on every dashboard connection; a reset (80)
    // naming this pair clears the four extremes to NaN, so that the next delta sets them.
    void run(std::shared_ptr<CloudField<int>> k);

    // Leaves every field as it is while either book lacks a side.
    void routine();
    // A delta has been worked out from both books at least once: until then the fields hold
    // their defaults, which no vertical may follow.
    bool measured() const { return measured_.load(); }

    std::string const pair;
    adapters::Client* const client_x;
    adapters::Client* const client_y;
    std::shared_ptr<CloudField<int>> k_field;

    // Read directly by the modules that hold the instance.
    std::shared_ptr<CloudField<NPTS>> npts_field;
    std::shared_ptr<CloudField<NPTS>> npts_max_field;
    std::shared_ptr<CloudField<NPTS>> npts_min_field;
    std::shared_ptr<CloudField<PTS>> pts_field;
    std::shared_ptr<CloudField<PTS>> pts_max_field;
    std::shared_ptr<CloudField<PTS>> pts_min_field;

private:
    std::atomic<bool> measured_{false};
};

}  // namespace brisq::algo::universal
