#pragma once

#include <string>

#include "ipn/server.hpp"

namespace brisq::test {

// Makes a deferred answer as the server does once its turn to be written comes: its body is then
// all its pieces. False when the pieces do not add up to the size announced.
inline bool make_sent_body(ipn::HttpResponse& response) {
    auto make = std::move(response.deferred);
    response.deferred = nullptr;
    if (!make) return true;
    auto stream = make(response);
    if (!stream) return true;
    response.body.clear();
    std::string piece;
    for (bool more = true; more;) {
        piece.clear();
        more = stream->next(piece);
        response.body += piece;
    }
    return response.body.size() == stream->size;
}

}  // namespace brisq::test
