// The server's socket thread: TLS context, listener, io threads; and the TLS detector.
#include <openssl/ssl.h>

#include <filesystem>
#include <vector>

#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/descriptors.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/server_beast.hpp"

namespace brisq::ipn {

namespace {

// RFC 7919 ffdhe4096, a published group: nothing secret in it.
constexpr char dh_parameters[] = R"(-----BEGIN DH PARAMETERS-----
MIICCAKCAgEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz
+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a
87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7
YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi
7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD
ssbzSibBsu/6iGtCOGEfz9zeNVs7ZRkDW7w09N75nAI4YbRvydbmyQd62R0mkff3
7lmMsPrBhtkcrv4TCYUTknC0EwyTvEN5RPT9RFLi103TZPLiHnH1S/9croKrnJ32
nuhtK8UiNjoNq8Uhl5sN6todv5pC1cRITgq80Gv6U93vPBsg7j/VnXwl5B0rZp4e
8W5vUsMWTfT7eTDp5OWIV7asfV9C1p9tGHdjzx1VA0AEh/VbpX4xzHpxNciG77Qx
iu1qHgEtnmgyqQdgCpGBMMRtx3j5ca0AOAkpmaMzy4t6Gh25PXFAADwqTs6p+Y0K
zAqCkc3OyX3Pjsm1Wn+IpGtNtahR9EGC4caKAH5eZV9q//////////8CAQI=
-----END DH PARAMETERS-----
)";

std::string const thread_log = "[ipn::Server::run()::socket_thread()] ";

// Throws what Asio throws for a file that cannot be read.
void configure_tls(ssl::context& ctx, std::string const& chain, std::string const& key, std::string const& verify) {
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    ctx.set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_tlsv1_2);
    ctx.use_certificate_chain_file(chain);
    ctx.use_private_key_file(key, ssl::context::pem);
    ctx.use_tmp_dh(net::buffer(dh_parameters, sizeof(dh_parameters) - 1));
    // No session is kept for resumption. Under TLS 1.3 the option alone still has OpenSSL issue
    // tickets that name sessions kept in its cache (thousands of them, counted in no budget): no
    // ticket is issued and nothing is cached.
    SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx.native_handle(), 0);
    SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_OFF);
    if (!verify.empty()) {
        std::error_code exists_ec;
        if (std::filesystem::exists(verify, exists_ec)) {
            ctx.load_verify_file(verify);
            ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
            ctx.set_default_verify_paths();
        }
    }
}

void run_io(net::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (std::exception const& e) {
            brisq::console::exception(e, "brisq::ipn::Server::run()::io_thread()");
        }
    }
}

// How many connections not yet admitted may be open: what the process may still open, less
// what it keeps for itself.
std::size_t cap_for(std::size_t setting) {
    if (setting != 0) return setting;
    auto const limit = brisq::descriptors::limit();
    auto const open = brisq::descriptors::open_count();
    if (!limit || !open) return Server::default_unadmitted_ceiling;
    std::size_t const taken = *open + Server::descriptor_reserve;
    std::size_t const free = *limit > taken ? *limit - taken : 0;
    return std::clamp<std::size_t>(free, 16, Server::default_unadmitted_ceiling);
}

}  // namespace

std::string Server::internals::server_header() { return "Brisq IPN Server version " + brisq::version::as_string(); }

void Server::socket_thread() {
    try {
        brisq::console::log(thread_log + "Thread started");
        // Declared first so that it outlives every connection the io contexts still hold.
        ssl::context ctx{ssl::context::tlsv13_server};
        try {
            configure_tls(ctx, certificate_chain_file, private_key_file, verify_file);
        } catch (std::exception const& e) {
            // Without a context nothing can be served; say so once and leave the port closed.
            brisq::console::error("TLS context cannot be built (certificate chain \"" + certificate_chain_file +
                                      "\", private key \"" + private_key_file + "\"): " + e.what() +
                                      "\rThe IPN server does not serve.",
                                  "ERROR brisq::ipn::Server::run()::socket_thread()");
            brisq::console::log(thread_log + "Thread finished");
            return;
        }

        // Declared after the TLS context, which every connection uses until the end.
        io_pool pool(io_threads_ - 1u);

        auto const cap = cap_for(unadmitted_limit);
        admission_->configure(cap, unadmitted_share, admission_deadline, unadmitted_total_limit);
        admission_->report = [](std::string const& text) { Server::report_warning(text); };
        Server::internals::set_unadmitted_cap(*this, cap, admission_->share());
        auto const limit = brisq::descriptors::limit();
        brisq::console::log(thread_log + "Connections not yet admitted: at most " + std::to_string(cap) +
                            " at once, " + std::to_string(admission_->share()) + " from one address (descriptor limit " +
                            (limit ? std::to_string(*limit) : "unknown") + ")");

        boost::system::error_code ec;
        auto const address = net::ip::make_address(listen_address, ec);
        if (ec) {
            brisq::console::error("Invalid listen address \"" + listen_address + "\": " + ec.message(),
                                  "ERROR brisq::ipn::Server::run()::socket_thread()");
            brisq::console::log(thread_log + "Thread finished");
            return;
        }
        auto listener = std::make_shared<ServerBeastListener>(*this, pool, ctx, tcp::endpoint{address, port_});
        if (!listener->ready()) {
            brisq::console::log(thread_log + "Thread finished");
            return;
        }
        listener->run();

        {
            std::unique_lock gate(gate_);
            gate_open_ = true;
        }
        // Set before any io thread runs: a session may be admitted by the first thread while
        // the others are still being created, and the bus relay drops records until this is set.
        listening_ = true;
        std::vector<std::thread> threads;
        for (unsigned n = io_threads_; n > 1; --n) {
            brisq::console::log(thread_log + "Starting IOC #" + std::to_string(n));
            threads.emplace_back([&context = pool.at(threads.size())] { run_io(context); });
        }

        {
            std::unique_lock lock(run_mutex_);
            run_cv_.wait(lock, [this] { return !running_; });
        }

        listening_ = false;
        pool.stop();
        for (std::size_t i = 0; i < threads.size(); ++i) {
            brisq::console::log(thread_log + "Awaiting IOC #" + std::to_string(i + 1) + " to finish...");
            threads[i].join();
        }
        // The listener's wait for room would post into a context that is about to go.
        admission_->cancel_wait();
        {
            // No sender may post into the io context from here on; it is about to go.
            std::unique_lock gate(gate_);
            gate_open_ = false;
        }
        listener.reset();
        bound_port_ = 0;
        brisq::console::log(thread_log + "Thread finished");
    } catch (std::exception const& e) {
        brisq::console::exception(e, "brisq::ipn::Server::run()::socket_thread()");
    }
}

io_pool::io_pool(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // One thread runs it: Asio then keeps a completion on that thread instead of waking another.
        contexts_.push_back(std::make_unique<net::io_context>(1));
        guards_.push_back(net::make_work_guard(*contexts_.back()));
        // Each context's reactor (three descriptors) is made now, not by the first connection
        // given to it: that one may come when no descriptor is left, and the accept would fail.
        net::steady_timer reactor_made(*contexts_.back());
    }
}

io_pool::~io_pool() {
    guards_.clear();
    for (auto& context : contexts_) context.reset();
}

void io_pool::stop() {
    for (auto& context : contexts_) context->stop();
}

ServerBeastListener::ServerBeastListener(Server& server, io_pool& pool, ssl::context& ctx, tcp::endpoint endpoint)
    : server_(server),
      pool_(pool),
      ctx_(ctx),
      admission_(Server::internals::admission_of(server)),
      acceptor_(pool.at(0)),
      retry_timer_(pool.at(0)),
      sweep_timer_(pool.at(0)) {
    beast::error_code ec;
    char const* step = "open";
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        step = "set address reuse on";
        acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        step = "bind";
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        step = "listen on";
        acceptor_.listen(4096, ec);
    }
    if (ec) {
        brisq::console::error(std::string("Cannot ") + step + " " + endpoint.address().to_string() + ":" +
                                  std::to_string(endpoint.port()) + ": " + ec.message(),
                              "ERROR brisq::ipn::ServerBeastListener::constructor");
        return;
    }
    Server::internals::set_bound_port(server_, acceptor_.local_endpoint(ec).port());
    ready_ = true;
}

void ServerBeastListener::run() {
    sweep();
    do_accept();
}

// A throw in accepting or sweeping is said, and the loop goes on.
template <class Step>
bool ServerBeastListener::guarded(char const* where, Step&& step) {
    try {
        step();
        return true;
    } catch (std::exception const& e) {
        brisq::console::exception(e, std::string("brisq::ipn::ServerBeastListener::") + where + "()");
        return false;
    }
}

// Accepts as fast as connections come: at the cap, or where an address holds its share, the new
// one takes the place of one that has done least, or is closed at once. The listener waits only
// while many that were told to make room are still closing, and each that goes wakes it.
void ServerBeastListener::do_accept() {
    if (accepting_ || waiting_room_) return;
    bool const started = guarded("do_accept", [&] {
        if (!admission_.may_accept([weak = weak_from_this(), executor = acceptor_.get_executor()] {
                net::post(executor, [weak] {
                    if (auto self = weak.lock()) self->resume();
                });
            })) {
            waiting_room_ = true;
            return;
        }
        accepting_ = true;
        acceptor_.async_accept(pool_.next().get_executor(),
                               beast::bind_front_handler(&ServerBeastListener::on_accept, shared_from_this()));
    });
    if (!started) {
        accepting_ = waiting_room_ = false;
        retry_soon();
    }
}

void ServerBeastListener::resume() {
    waiting_room_ = false;
    do_accept();
}

void ServerBeastListener::retry_soon() {
    retry_timer_.expires_after(std::chrono::milliseconds(100));
    retry_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->do_accept();
    });
}

// A few times a deadline, and at least every look period: a connection past its deadline is
// closed within a fraction of it, and what each has done is known to a fraction of a second.
void ServerBeastListener::sweep() {
    guarded("sweep", [&] { admission_.sweep(brisq::clock::steady_now()); });
    // However the listener came to wait, it looks again now.
    if (waiting_room_) resume();
    auto const period = std::clamp<admission::clock::duration>(admission_.deadline() / 8, std::chrono::milliseconds(10),
                                                               admission::look_period);
    sweep_timer_.expires_after(period);
    sweep_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->sweep();
    });
}

void ServerBeastListener::on_accept(beast::error_code ec, tcp::socket socket) {
    accepting_ = false;
    if (ec == net::error::operation_aborted) return;
    // Out of descriptors and the like: try again shortly rather than spin on the error.
    if (ec) return retry_soon();
    guarded("on_accept", [&] { take(std::move(socket)); });
    do_accept();
}

void ServerBeastListener::take(tcp::socket socket) {
    beast::error_code ec;
    auto const peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already: it closes with this frame
    auto const address = peer.address();
    auto const source = address.is_v4() ? peer_source::ipv4(address.to_v4().to_uint())
                                        : peer_source::ipv6(address.to_v6().to_bytes());
    // Frames are small and each one is awaited: the kernel must not hold one back for the peer's
    // acknowledgement of the previous one. It cannot fail on a connected socket.
    socket.set_option(tcp::no_delay(true), ec);
    // Declared before the socket it counts, so that a throw closes the socket first.
    admission::entered in;
    tcp::socket held(std::move(socket));
    in = admission_.enter(source, held.native_handle());
    // Without a place (it has done least of its address) it closes with this frame.
    if (in.ticket)
        std::make_shared<ServerBeastSSLHandshakeDetector>(server_, std::move(held), ctx_, std::move(in.ticket))->run();
    // Only once the new one is in its owner's hands: what this throws cannot cost it its place.
    in.then();
}

ServerBeastSSLHandshakeDetector::ServerBeastSSLHandshakeDetector(Server& server, tcp::socket&& socket,
                                                                 ssl::context& ctx,
                                                                 std::unique_ptr<admission_ticket>&& ticket)
    : server_(server), stream_(std::move(socket)), ctx_(ctx), ticket_(std::move(ticket)) {}

ServerBeastSSLHandshakeDetector::~ServerBeastSSLHandshakeDetector() {
    // Handed on, the ticket goes with the stream.
    if (!ticket_) return;
    beast::error_code ignored;
    stream_.socket().close(ignored);
}

void ServerBeastSSLHandshakeDetector::run() {
    ticket_->enter(admission::stage::detect, cut_on_thread(shared_from_this(), stream_.get_executor()));
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&ServerBeastSSLHandshakeDetector::on_run, shared_from_this()));
}

void ServerBeastSSLHandshakeDetector::cut(admission::reason) {
    if (!ticket_) return;  // handed on: the HTTPS session ends it
    beast::error_code ignored;
    stream_.socket().close(ignored);
}

void ServerBeastSSLHandshakeDetector::on_run() {
    stream_.expires_after(network_deadline);
    beast::async_detect_ssl(stream_, buffer_,
                            beast::bind_front_handler(&ServerBeastSSLHandshakeDetector::on_detect, shared_from_this()));
}

void ServerBeastSSLHandshakeDetector::on_detect(beast::error_code ec, bool tls) {
    if (ec) return;
    if (!tls) {
        brisq::console::warning("Plain HTTP request", "WARNING");
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    std::make_shared<ServerHTTPSession>(server_, std::move(stream_), ctx_, std::move(buffer_), std::move(ticket_))->run();
}

}  // namespace brisq::ipn
