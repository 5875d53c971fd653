#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The necessary transaction (NT) of one group of positions, "AB" (adapters A and B) or "C": the
// USD amount that brings the group's summed positions (with the hedge amount for some pairs of
// contract types) back to zero. Each cycle it derives a GREEN/ORANGE/RED flag against the
// position-adjustment bounds, two formula texts and a zero-deviation flag with alarms.
class NecessaryTransaction : public Module {
public:
    using USD = currency::Currency<currency::USD>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("AB" or "C").
    static inline const std::string FIELD_NT = "nt:val:";
    static inline const std::string FIELD_NT_FLAG = "nt:flag:";
    static inline const std::string FIELD_NT_FORMULA = "nt:formula:";
    static inline const std::string FIELD_NT_JOURNAL_FORMULA = "nt:journal_formula:";
    static inline const std::string FIELD_NT_THRESHOLD = "nt:threshold:";
    static inline const std::string FIELD_NT_DEVIATION_FLAG = "nt:dev_flag:";

    NecessaryTransaction(std::shared_ptr<Cloud> cloud, std::string name, adapters::Client* client_a,
                         adapters::Client* client_b, adapters::Client* client_c);

    // Takes the hedge amount and the lower and upper NT bounds; looks up the USD positions of
    // A, B and C and the alarm settings.
    void run(std::shared_ptr<CloudField<USD>> hedge, std::shared_ptr<CloudField<USD>> lower_bound,
             std::shared_ptr<CloudField<USD>> upper_bound);
    void routine();

    std::string const name;
    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    adapters::Client* client_c = nullptr;

    std::shared_ptr<CloudField<USD>> nt_field;
    std::shared_ptr<CloudField<NecessaryTransactionFlag>> flag_field;
    std::shared_ptr<CloudField<std::string>> formula_field;
    std::shared_ptr<CloudField<std::string>> journal_formula_field;
    std::shared_ptr<CloudField<USD>> threshold_field;
    std::shared_ptr<CloudField<bool>> deviation_flag_field;

private:
    void compute_nt();
    void update_flag();
    void update_deviation_flag();
    void remind();
    // The zero-deviation alarm: lead, title, state, NT, relation, threshold, journal formula.
    void alarm(std::string const& lead, std::string const& state, std::string const& relation) const;

    // Main thread only.
    std::chrono::system_clock::time_point last_alarm{};
    std::uint32_t reminders = 0;

    std::shared_ptr<CloudField<USD>> hedge;
    std::shared_ptr<CloudField<USD>> lower_bound;
    std::shared_ptr<CloudField<USD>> upper_bound;
    std::shared_ptr<CloudField<USD>> position_a;
    std::shared_ptr<CloudField<USD>> position_b;
    std::shared_ptr<CloudField<USD>> position_c;
    std::shared_ptr<CloudField<int>> hysteresis;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval;
};

}  // namespace brisq::algo::universal
