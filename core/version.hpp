#pragma once

#include <string>
#include <string_view>

namespace brisq::version {

// The build number, YY.MM.DD.HHMM.
std::string as_string();
// The short source revision, 8 hexadecimal characters.
std::string commit();

// YY.MM.DD.HHMM from a compiler-style date ("Feb  3 2025") and time ("14:07:59");
// "UNKNOWN" when the date lacks its spaces.
std::string from_build_date(std::string_view date, std::string_view time);

}  // namespace brisq::version
