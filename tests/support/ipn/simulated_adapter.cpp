#include "tests/support/ipn/simulated_adapter.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "core/console.hpp"
#include "ipn/erased_handler.hpp"
#include "ipn/handshake.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace detail {
class AdapterConnection;
}  // namespace detail
using detail::AdapterConnection;

struct SimulatedAdapter::Impl {
    explicit Impl(SimulatedAdapter& owner_, Options options_)
        : owner(owner_), options(std::move(options_)), acceptor(ioc), mode(options.mode) {}

    void start();
    void do_accept();
    void on_accept(beast::error_code ec, tcp::socket socket);
    void record(std::string const& text);
    void dispatch(std::shared_ptr<ipn::RawEvent> const& frame);
    std::vector<std::shared_ptr<AdapterConnection>> open_connections();

    SimulatedAdapter& owner;
    Options options;

    net::io_context ioc{1};
    ssl::context ssl_ctx{ssl::context::tlsv13_server};
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;  // everything below
    mutable std::condition_variable changed;
    Mode mode;
    std::vector<std::string> texts;
    std::set<std::shared_ptr<AdapterConnection>> connections;
    std::vector<std::shared_ptr<tcp::socket>> stalled;
    std::size_t accepted = 0;
    std::map<std::uint16_t, Responder> responders;
};

namespace detail {

// One WebSocket connection from the core; every member is touched on its strand only.
class AdapterConnection : public std::enable_shared_from_this<AdapterConnection> {
public:
    AdapterConnection(SimulatedAdapter::Impl& adapter_, tcp::socket socket, SimulatedAdapter::Mode mode_)
        : adapter(adapter_), ws(std::move(socket), adapter_.ssl_ctx), mode(mode_) {}

    void start() {
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        ws.next_layer().async_handshake(ssl::stream_base::server,
                                        beast::bind_front_handler(&AdapterConnection::on_tls, shared_from_this()));
    }

    void send(std::shared_ptr<std::string const> text, bool binary = false) {
        net::post(ws.get_executor(), [self = shared_from_this(), text, binary] {
            if (!self->open) return;
            self->queue.emplace_back(text, binary);
            if (self->queue.size() == 1) self->do_write();
        });
    }

    void send_slowly(std::shared_ptr<std::string const> text, std::size_t pieces, std::chrono::milliseconds gap) {
        net::post(ws.get_executor(), [self = shared_from_this(), text, pieces, gap] {
            if (!self->open) return;
            auto bytes = std::make_shared<std::string>(unmasked_text_frame_header(text->size()) + *text);
            std::size_t const piece = (bytes->size() + pieces - 1) / std::max<std::size_t>(pieces, 1);
            self->write_piece(std::move(bytes), 0, piece, gap);
        });
    }

    void drop() {
        net::post(ws.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(self->ws).socket().close(ignored);
        });
    }

    void close() {
        net::post(ws.get_executor(), [self = shared_from_this()] {
            if (!self->open || self->closing) return;
            self->closing = true;
            self->ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        });
    }

private:
    void on_tls(beast::error_code ec) {
        if (ec) return;
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.async_accept(beast::bind_front_handler(&AdapterConnection::on_accept, shared_from_this()));
    }

    void on_accept(beast::error_code ec) {
        if (ec) return;
        open = true;
        {
            std::lock_guard lock(adapter.mutex);
            adapter.connections.insert(shared_from_this());
            ++adapter.accepted;
        }
        adapter.changed.notify_all();
        if (mode == SimulatedAdapter::Mode::normal || mode == SimulatedAdapter::Mode::no_ready) greet();
        if (mode != SimulatedAdapter::Mode::deaf) do_read();
    }

    // What the suite's IPN servers send as soon as the WebSocket is open.
    void greet() {
        auto const& o = adapter.options;
        queue_text(ipn::ev::IPN_Handshake(o.application, o.id, o.version, "", "").raw_event()->dump());
        queue_text(ipn::ev::IPN_UnitID(o.unit_id).raw_event()->dump());
        queue_text(ipn::ev::IPN_DeviceName(o.device).raw_event()->dump());
        queue_text(ipn::ev::IPN_OSName(o.os).raw_event()->dump());
        queue_text(ipn::ev::IPN_Comment(o.comment).raw_event()->dump());
        if (o.bus_handshake) {
            messaging::raw_event bus(o.id);
            bus.mt = messaging::mt{1};
            std::string const sep(1, ipn::item_separator);
            bus.payload = o.id + sep + o.version + sep + o.device + sep + o.os + sep + o.comment + sep +
                          std::to_string(o.unit_id);
            queue_text(bus.dump());
        }
    }

    // A server's frame goes unmasked: FIN and the text opcode, then the payload length.
    static std::string unmasked_text_frame_header(std::size_t size) {
        std::string header(1, '\x81');
        if (size <= 125) {
            header += static_cast<char>(size);
        } else if (size <= 0xFFFF) {
            header += static_cast<char>(126);
            for (int shift = 8; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
        } else {
            header += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
        }
        return header;
    }

    // Straight to the TLS stream under the WebSocket, one piece a write, the next after the gap.
    void write_piece(std::shared_ptr<std::string> bytes, std::size_t at, std::size_t piece,
                     std::chrono::milliseconds gap) {
        if (!open) return;
        std::size_t const n = std::min(piece, bytes->size() - at);
        net::async_write(ws.next_layer(), net::buffer(bytes->data() + at, n),
                         [self = shared_from_this(), bytes, at, n, piece, gap](beast::error_code ec, std::size_t) {
                             if (ec) return self->finish();
                             if (at + n >= bytes->size()) return;
                             auto timer = std::make_shared<net::steady_timer>(self->ws.get_executor(), gap);
                             timer->async_wait([self, timer, bytes, next = at + n, piece, gap](beast::error_code e) {
                                 if (!e) self->write_piece(bytes, next, piece, gap);
                             });
                         });
    }

    void queue_text(std::string text) {
        queue.emplace_back(std::make_shared<std::string const>(std::move(text)), false);
        if (queue.size() == 1) do_write();
    }

    void do_read() { ws.async_read(buffer, beast::bind_front_handler(&AdapterConnection::on_read, shared_from_this())); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) return finish();
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        adapter.record(text);
        if (!text.empty() && text.front() == ipn::RawEvent::prefix) {
            std::shared_ptr<ipn::RawEvent> frame;
            try {
                frame = std::make_shared<ipn::RawEvent>(text);
            } catch (std::exception const&) {
                // Recorded above; a malformed frame is the test's business.
            }
            if (frame) {
                if (frame->topic == ipn::ev::IPN_Handshake::TOPIC && mode == SimulatedAdapter::Mode::normal)
                    queue_text(ipn::ev::IPN_Ready().raw_event()->dump());
                adapter.dispatch(frame);
            }
        }
        do_read();
    }

    void do_write() {
        ws.binary(queue.front().second);
        auto const& text = *queue.front().first;
        ws.async_write(net::buffer(text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            self->queue.pop_front();
            if (!self->queue.empty()) self->do_write();
        });
    }

    void finish() {
        if (!open) return;
        open = false;
        queue.clear();
        {
            std::lock_guard lock(adapter.mutex);
            adapter.connections.erase(shared_from_this());
        }
        adapter.changed.notify_all();
    }

    SimulatedAdapter::Impl& adapter;
    websocket::stream<ipn::erasing_layer<beast::ssl_stream<beast::tcp_stream>>, false> ws;
    SimulatedAdapter::Mode mode;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::shared_ptr<std::string const>, bool>> queue;  // binary: true
    bool open = false;
    bool closing = false;
};

}  // namespace detail

void SimulatedAdapter::Impl::start() {
    ssl_ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_tlsv1_2);
    SSL_CTX_set_min_proto_version(ssl_ctx.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ssl_ctx.native_handle(), TLS1_3_VERSION);
    ssl_ctx.use_certificate_chain_file(options.chain_file);
    ssl_ctx.use_private_key_file(options.key_file, ssl::context::pem);

    tcp::endpoint const endpoint{net::ip::make_address(options.bind_address), options.port};
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    port = acceptor.local_endpoint().port();
    do_accept();
    thread = std::thread([this] {
        try {
            ioc.run();
        } catch (std::exception const& e) {
            console::error(e.what(), "ERROR brisq::test::SimulatedAdapter io thread");
        }
    });
}

void SimulatedAdapter::Impl::do_accept() {
    acceptor.async_accept(net::make_strand(ioc), beast::bind_front_handler(&Impl::on_accept, this));
}

void SimulatedAdapter::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
        Mode m;
        {
            std::lock_guard lock(mutex);
            m = mode;
        }
        switch (m) {
            case Mode::refuse: {
                beast::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
                break;
            }
            case Mode::stall_tls: {
                std::lock_guard lock(mutex);
                stalled.push_back(std::make_shared<tcp::socket>(std::move(socket)));
                break;
            }
            default: {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(options.no_delay), ignored);
                std::make_shared<AdapterConnection>(*this, std::move(socket), m)->start();
            }
        }
    }
    do_accept();
}

void SimulatedAdapter::Impl::record(std::string const& text) {
    {
        std::lock_guard lock(mutex);
        texts.push_back(text);
    }
    changed.notify_all();
}

void SimulatedAdapter::Impl::dispatch(std::shared_ptr<ipn::RawEvent> const& frame) {
    Responder responder;
    {
        std::lock_guard lock(mutex);
        auto it = responders.find(frame->topic);
        if (it == responders.end()) return;
        responder = it->second;
    }
    responder(owner, frame);
}

std::vector<std::shared_ptr<AdapterConnection>> SimulatedAdapter::Impl::open_connections() {
    std::lock_guard lock(mutex);
    return {connections.begin(), connections.end()};
}

SimulatedAdapter::SimulatedAdapter(Options options) : impl(std::make_unique<Impl>(*this, std::move(options))) {
    impl->start();
}

SimulatedAdapter::~SimulatedAdapter() {
    // Like a killed process: no closing handshakes. The sockets close when the loop and
    // the connections it still holds are destroyed.
    impl->ioc.stop();
    if (impl->thread.joinable()) impl->thread.join();
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    std::lock_guard lock(impl->mutex);
    impl->connections.clear();
    impl->stalled.clear();
}

std::uint16_t SimulatedAdapter::port() const { return impl->port; }

SimulatedAdapter::Options const& SimulatedAdapter::options() const { return impl->options; }

void SimulatedAdapter::set_mode(Mode mode) {
    std::lock_guard lock(impl->mutex);
    impl->mode = mode;
}

void SimulatedAdapter::on_frame(std::uint16_t topic, Responder responder) {
    std::lock_guard lock(impl->mutex);
    impl->responders[topic] = std::move(responder);
}

void SimulatedAdapter::send(std::string const& text) {
    auto shared = std::make_shared<std::string const>(text);
    for (auto& c : impl->open_connections()) c->send(shared);
}

void SimulatedAdapter::send_binary(std::string const& bytes) {
    auto shared = std::make_shared<std::string const>(bytes);
    for (auto& c : impl->open_connections()) c->send(shared, true);
}

void SimulatedAdapter::send(ipn::Event const& message) { send(message.raw_event()->dump()); }

void SimulatedAdapter::send(std::shared_ptr<ipn::RawEvent> const& frame) { send(frame->dump()); }

void SimulatedAdapter::send_ready() { send(ipn::ev::IPN_Ready()); }

void SimulatedAdapter::send_slowly(std::string const& text, std::size_t pieces, std::chrono::milliseconds gap) {
    auto shared = std::make_shared<std::string const>(text);
    for (auto& c : impl->open_connections()) c->send_slowly(shared, pieces, gap);
}

void SimulatedAdapter::drop() {
    for (auto& c : impl->open_connections()) c->drop();
}

void SimulatedAdapter::close() {
    for (auto& c : impl->open_connections()) c->close();
}

std::vector<std::string> SimulatedAdapter::received() const {
    std::lock_guard lock(impl->mutex);
    return impl->texts;
}

std::vector<std::shared_ptr<ipn::RawEvent>> SimulatedAdapter::frames(std::uint16_t topic) const {
    std::vector<std::shared_ptr<ipn::RawEvent>> result;
    for (auto const& text : received()) {
        if (text.empty() || text.front() != ipn::RawEvent::prefix) continue;
        try {
            auto frame = std::make_shared<ipn::RawEvent>(text);
            if (frame->topic == topic) result.push_back(frame);
        } catch (std::exception const&) {
        }
    }
    return result;
}

std::size_t SimulatedAdapter::count(std::uint16_t topic) const { return frames(topic).size(); }

void SimulatedAdapter::clear_received() {
    std::lock_guard lock(impl->mutex);
    impl->texts.clear();
}

std::size_t SimulatedAdapter::connection_count() const {
    std::lock_guard lock(impl->mutex);
    return impl->connections.size();
}

std::size_t SimulatedAdapter::accepted_count() const {
    std::lock_guard lock(impl->mutex);
    return impl->accepted;
}

std::shared_ptr<ipn::RawEvent> SimulatedAdapter::wait_for_frame(std::uint16_t topic, std::size_t n,
                                                                 std::chrono::milliseconds deadline) const {
    auto const end = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(impl->mutex);
    while (true) {
        std::size_t seen = 0;
        for (auto const& text : impl->texts) {
            if (text.empty() || text.front() != ipn::RawEvent::prefix) continue;
            try {
                auto frame = std::make_shared<ipn::RawEvent>(text);
                if (frame->topic == topic && ++seen == n) return frame;
            } catch (std::exception const&) {
            }
        }
        if (impl->changed.wait_until(lock, end) == std::cv_status::timeout) return nullptr;
    }
}

}  // namespace brisq::test
