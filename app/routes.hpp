#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/tpl.hpp"

namespace brisq::ipn {
class Server;
class ServerWebSocketSession;
struct HttpRequest;
struct HttpResponse;
}  // namespace brisq::ipn

namespace brisq::app {

// The HTTP side of the core's web server: the dashboard's files under root + "webapp", the
// instance's icon, and adapter registration, which rewrites the adapter keys of the instance
// configuration file and restarts the instance's service.
//
// Handlers run on the server's io threads, several at a time; registrations are serialised
// by their own lock, which is held only around the configuration file's read and rewrite.
class routes {
public:
    using restart_function = std::function<void()>;

    // `root` ends in "/". Without `restart` an accepted registration starts the restart task
    // of the instance's service (restart_service).
    routes(std::string root, std::string id, algo::tpl tpl, restart_function restart = {});
    routes(routes const&) = delete;
    routes& operator=(routes const&) = delete;

    // Appends on_http_request to the GET handlers, sets it as the POST handler and registers
    // on_client_connected. Call before the server runs.
    void install(ipn::Server& server);

    // True when the response is filled; false when no file exists for the path (the server
    // then answers a GET with 404 and a POST with an empty 200). Never throws.
    bool on_http_request(ipn::HttpRequest& request, ipn::HttpResponse& response);
    void routine_register_adapter(ipn::HttpRequest& request, ipn::HttpResponse& response);

    // Asks every module to send its state again: a peer has completed its handshake. Until the
    // modules run, nothing would answer: the ask is held for modules_running().
    void on_client_connected(ipn::Server& server, ipn::ServerWebSocketSession& session);
    // The algorithm's modules have subscribed: a peer admitted before now gets their state, once.
    void modules_running();

    std::string const& root() const { return root_; }
    std::string page() const { return tpl_ == algo::tpl::HH ? "/HH.html" : "/2+X.html"; }

private:
    bool serve(std::string const& path, ipn::HttpRequest& request, ipn::HttpResponse& response);
    std::string configuration_file() const { return root_ + id_ + "/configuration.json"; }

    std::string const root_;
    std::string const id_;
    algo::tpl const tpl_;
    restart_function restart_;
    std::mutex registration_mutex_;
    // The server admits dashboards while the modules are still being made.
    std::mutex connect_mutex_;
    bool modules_running_ = false;
    bool connect_held_ = false;
};

// The restart task on a detached thread: logs "Restarting...", waits one second and runs
// "sudo systemctl restart brisq-" + id. It is not joined at shut-down on purpose: the
// service manager stops this process while the command is still waiting for that.
// A command that cannot be started is reported on the console; the process goes on.
void restart_service(std::string const& id);

// Runs as each piece of a served file is about to be read (`at` and `n` place the piece in the
// file), once the file has been found to be the one measured; none in the program. Tests land a
// write there, inside a piece's read, where only the look at the file after the read can see it.
using piece_read_hook = void (*)(std::string const& path, std::uint64_t at, std::size_t n);
void set_piece_read_hook(piece_read_hook hook);

}  // namespace brisq::app
