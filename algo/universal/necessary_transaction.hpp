#pragma once

#include <string>

namespace brisq::algo::universal {

class NecessaryTransaction {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("AB" or "C").
    static inline const std::string FIELD_NT = "nt:val:";
    static inline const std::string FIELD_NT_FLAG = "nt:flag:";
    static inline const std::string FIELD_NT_FORMULA = "nt:formula:";
    static inline const std::string FIELD_NT_JOURNAL_FORMULA = "nt:journal_formula:";
    static inline const std::string FIELD_NT_THRESHOLD = "nt:threshold:";
    static inline const std::string FIELD_NT_DEVIATION_FLAG = "nt:dev_flag:";
};

}  // namespace brisq::algo::universal
