#pragma once

#include <string>

namespace brisq {

// The event journal. For now the class holds its table name.
class journal {
public:
    static inline const std::string DB_TABLE_NAME = "journal_v5";
};

}  // namespace brisq
