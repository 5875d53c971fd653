#pragma once

#include <string>

namespace brisq::http {

// POSTs `body` as JSON to `url` and returns the response body, whatever its status.
// A transport or TLS failure is reported as a red ERROR block on the console and
// gives "{}". Blocks the caller until the request ends or times out.
std::string post_json(std::string const& url, std::string const& body);

}  // namespace brisq::http
