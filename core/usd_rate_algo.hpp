#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace brisq::algo {

// Selector of the way a USD rate is obtained; travels and is stored as its integer.
enum class usd_rate_algo : std::int32_t {};

struct usd_rate_algo_helper {
    // The dashboard's name of a selector; empty outside 1-12.
    static std::string code_to_str(usd_rate_algo code) {
        static constexpr std::array<char const*, 12> names{"SAM A",  "SAM B",  "SAM A+B", "Index A",
                                                           "Index B", "SAM C",  "Mark A",  "Mark B",
                                                           "SAM Mark A+B", "Mark C", "Fixed", "Zero"};
        auto const n = static_cast<std::int32_t>(code);
        return n >= 1 && n <= 12 ? names[static_cast<std::size_t>(n - 1)] : "";
    }
};

}  // namespace brisq::algo
