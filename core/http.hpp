#pragma once

#include <chrono>
#include <string>

namespace brisq::http {

// POSTs `body` as JSON to `url` and returns the response body, whatever its status.
// A transport or TLS failure, or a time-out, is reported as a red ERROR block on the
// console and gives "{}". Blocks the caller until the request ends: at most
// `connect_timeout` to connect and `total_timeout` for the whole request.
std::string post_json(std::string const& url, std::string const& body,
                      std::chrono::milliseconds connect_timeout = std::chrono::seconds(10),
                      std::chrono::milliseconds total_timeout = std::chrono::seconds(60));

}  // namespace brisq::http
