#pragma once

// How the server's sessions (HTTPS and WebSocket) and the WebSocket client tell an ordinary end
// of a connection from a failure, and how they report a failure. For ipn's network sources only.

#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

namespace brisq::ipn {

// The peer closed the connection (WebSocket close, end of stream, or a TLS stream cut without
// close_notify, as browsers often leave it), or this side did (an operation aborted by our
// own close or stop). Nothing to report.
bool is_ordinary_end(boost::system::error_code const& ec);

// One console error block titled "ERROR " + where: the error's text, then the subject (the
// session or connection it concerns) on a line of its own when there is one.
void report_failure(boost::system::error_code const& ec, std::string const& where, std::string const& subject = {});

// The end of one connection as its session sees it. The first failure or end is the
// connection's end and is reported unless it is an ordinary one; whatever fails after it
// (a write to the closed socket, the shut-down of a stream the peer has cut) is its echo
// and is not. Used on the connection's own thread only.
class connection_end {
public:
    // `subject` is called only when there is something to report.
    template <class Subject>
    void failed(boost::system::error_code const& ec, std::string const& where, Subject&& subject) {
        if (std::exchange(ended_, true) || is_ordinary_end(ec)) return;
        report_failure(ec, where, std::forward<Subject>(subject)());
    }
    // Ended without a failure to report: the peer left in an ordinary way, or this side closed.
    void end() { ended_ = true; }
    bool ended() const { return ended_; }

private:
    bool ended_ = false;
};

}  // namespace brisq::ipn
