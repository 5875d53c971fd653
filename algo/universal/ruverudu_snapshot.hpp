#pragma once

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// Samples the HH balance, adapter A's position and the DEX position's amount 0 once a second
// into its own table of the instance database, for readers outside the core. Main thread only.
class RuveruduSnapshot : public Module {
public:
    // A different table from the statistics module's "stats_snapshots_v1".
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v2";

    // The codes of the "field" column.
    static constexpr int FIELD_BALANCE = 1;
    static constexpr int FIELD_POSITION_A = 2;
    static constexpr int FIELD_POSITION_B = 3;

    // Looks up the balance, adapter A's position and the DEX position's amount 0, so their
    // modules come first.
    explicit RuveruduSnapshot(std::shared_ptr<Cloud> cloud);
    ~RuveruduSnapshot();

    // Creates the table when it is missing.
    void run();
    // Writes one sample when its second has come; a late loop catches up one sample a cycle.
    void routine();
    // Writes one row stamped with the current time; false (and reported) when it fails.
    bool snapshot(int const& field, double const& value);

    std::shared_ptr<CloudField<currency::Currency<currency::USD>>> balance;
    std::shared_ptr<CloudField<currency::Currency<currency::CONT>>> position_a;
    std::shared_ptr<CloudField<currency::Currency<currency::ASSET>>> position_0;

private:
    // The insert, prepared on first use and again after a failed preparation, which is
    // reported once until one succeeds.
    bool prepared();
    void report(int rc, std::string const& what);

    std::chrono::system_clock::time_point next;
    sqlite3_stmt* insert = nullptr;
    bool preparation_failed = false;
};

}  // namespace brisq::algo::universal
