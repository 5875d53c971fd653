#pragma once

// How the server's WebSocket sessions and the WebSocket client tell an ordinary end of a
// connection from a failure, and how they report a failure. For ipn's network sources only.

#include <string>

#include <boost/system/error_code.hpp>

namespace brisq::ipn {

// The peer closed the connection (WebSocket close, end of stream, or a TLS stream cut without
// close_notify, as browsers often leave it), or this side did (an operation aborted by our
// own close or stop). Nothing to report.
bool is_ordinary_end(boost::system::error_code const& ec);

// One console error block titled "ERROR " + where: the error's text, then the subject (the
// session or connection it concerns) on a line of its own when there is one.
void report_failure(boost::system::error_code const& ec, std::string const& where, std::string const& subject = {});

}  // namespace brisq::ipn
