/*
 * Tells an ordinary end of a connection from a failure by matching the error code against four
 * known codes, and prints a failure as one console error block titled with where it happened.
 */
#include "ipn/connection_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "core/console.hpp"

namespace brisq::ipn {

bool is_ordinary_end(boost::system::error_code const& ec) {
    namespace error = boost::asio::error;
    return ec == boost::beast::websocket::error::closed || ec == error::eof || ec == error::operation_aborted ||
           ec == boost::asio::ssl::error::stream_truncated;
}

void report_failure(boost::system::error_code const& ec, std::string const& where, std::string const& subject) {
    console::error(subject.empty() ? ec.message() : ec.message() + "\r" + subject, "ERROR " + where);
}

}  // namespace brisq::ipn
