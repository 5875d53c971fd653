#include "tests/support/ipn/stranger_crowd.hpp"

#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace brisq::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

std::string const hello_start("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11);

std::string const upgrade_request =
    "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace

struct stranger_crowd::impl : std::enable_shared_from_this<impl> {
    explicit impl(options o) : opt(std::move(o)) {
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        ctx.set_verify_mode(ssl::verify_none);
        if (opt.from.empty()) opt.from.push_back("127.0.0.2");
        if (opt.what == kind::upgrade_message) payload.assign(opt.message_bytes, 'x');
        if (opt.what == kind::pipelined_get) payload = pipelined_requests(opt);
    }

    static std::string pipelined_requests(options const& o) {
        std::string const rest = " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        std::string head = "GET " + o.target;
        auto const bare = head.size() + rest.size();
        if (o.head_bytes > bare) head += "?" + std::string(o.head_bytes - bare - 1, 'p');
        head += rest;
        std::string all;
        all.reserve(head.size() * o.requests);
        for (std::size_t i = 0; i < o.requests; ++i) all += head;
        return all;
    }

    // One connection at a time, opened again after each end. Its handlers run on the crowd's
    // thread; `turn` tells a handler of an earlier connection from one of this one.
    struct stranger : std::enable_shared_from_this<stranger> {
        stranger(impl& c, std::size_t i) : crowd(c), index(i), timer(c.ioc), pace(c.ioc) {}

        impl& crowd;
        std::size_t const index;
        // Held by its handlers too: one that completes after the next connection has begun still
        // finds its stream.
        std::shared_ptr<ssl::stream<tcp::socket>> stream;
        net::steady_timer timer;  // the next connection
        net::steady_timer pace;   // the next trickled byte or read
        std::uint64_t turn = 0;
        bool holding = false;
        net::streambuf head;
        std::string in = std::string(64 * 1024, '\0');
        std::string byte;
        std::string frame_head;

        tcp::socket& socket() { return stream->next_layer(); }

        template <class F>
        auto step(F f) {
            return [self = shared_from_this(), held = stream, t = turn, f](auto&&... args) {
                if (t != self->turn || self->crowd.stopping) return;
                f(*self, std::forward<decltype(args)>(args)...);
            };
        }

        void open() {
            ++turn;
            holding = false;
            stream = std::make_shared<ssl::stream<tcp::socket>>(crowd.ioc, crowd.ctx);
            head.consume(head.size());
            SSL_set_tlsext_host_name(stream->native_handle(), "localhost");
            error_code ec;
            socket().open(tcp::v4(), ec);
            if (!ec && crowd.opt.what == kind::slow_download)
                socket().set_option(net::socket_base::receive_buffer_size(4096), ec);
            else if (!ec && crowd.opt.receive_buffer > 0)
                socket().set_option(net::socket_base::receive_buffer_size(crowd.opt.receive_buffer), ec);
            if (!ec && crowd.opt.max_segment > 0) {
                using max_segment = net::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>;
                socket().set_option(max_segment(crowd.opt.max_segment), ec);
            }
            if (!ec) socket().bind({net::ip::make_address(crowd.opt.from[index % crowd.opt.from.size()]), 0}, ec);
            if (ec) return failed("open", ec);
            socket().async_connect({net::ip::make_address("127.0.0.1"), crowd.opt.port},
                                   step([](stranger& s, error_code ec) { s.connected(ec); }));
        }

        void connected(error_code ec) {
            if (ec) return failed("connect", ec);
            ++crowd.opened_;
            switch (crowd.opt.what) {
                case kind::flood: {
                    socket().set_option(net::socket_base::linger(true, 0), ec);
                    socket().close(ec);
                    return reopen(std::chrono::milliseconds(0));
                }
                case kind::idle:
                    hold();
                    return watch_plain();
                case kind::hello_stop:
                    return net::async_write(socket(), net::buffer(hello_start), step([](stranger& s, error_code ec, std::size_t) {
                                                if (ec) return s.closed();
                                                s.hold();
                                                s.watch_plain();
                                            }));
                default:
                    return stream->async_handshake(ssl::stream_base::client,
                                                   step([](stranger& s, error_code ec) { s.shaken(ec); }));
            }
        }

        void shaken(error_code ec) {
            if (ec) return closed();
            switch (crowd.opt.what) {
                case kind::trickle_head:
                    hold();
                    watch_tls();
                    return trickle();
                case kind::trickle_body: {
                    hold();
                    watch_tls();
                    auto const head = std::make_shared<std::string>(
                        "POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000\r\n\r\n");
                    return net::async_write(*stream, net::buffer(*head),
                                            step([head](stranger& s, error_code ec, std::size_t) {
                                                if (ec) return s.closed();
                                                s.trickle();
                                            }));
                }
                case kind::upgrade_idle:
                case kind::upgrade_message:
                    return net::async_write(*stream, net::buffer(upgrade_request), step([](stranger& s, error_code ec, std::size_t) {
                                                if (ec) return s.closed();
                                                net::async_read_until(*s.stream, s.head, "\r\n\r\n",
                                                                      s.step([](stranger& s, error_code ec, std::size_t) {
                                                                          if (ec) return s.closed();
                                                                          if (s.crowd.opt.what == kind::upgrade_message)
                                                                              return s.send_unfinished();
                                                                          s.hold();
                                                                          s.watch_tls();
                                                                      }));
                                            }));
                case kind::slow_download: {
                    auto const request = std::make_shared<std::string>("GET " + crowd.opt.target +
                                                                       " HTTP/1.1\r\nHost: localhost\r\n\r\n");
                    return net::async_write(*stream, net::buffer(*request),
                                            step([request](stranger& s, error_code ec, std::size_t) {
                                                if (ec) return s.closed();
                                                s.hold();
                                                s.read_slowly();
                                            }));
                }
                case kind::pipelined_get:
                    // Held once TLS is done: a server that reads no further than it answers leaves
                    // the write unfinished, which is where such a stranger stops.
                    hold();
                    return net::async_write(*stream, net::buffer(crowd.payload),
                                            step([](stranger& s, error_code ec, std::size_t) {
                                                if (ec) return s.closed();
                                            }));
                default:
                    return;
            }
        }

        // A text frame one byte longer than what is sent of it, masked with a zero key so that its
        // payload goes as it is; its length in the fewest bytes, as the protocol wants.
        void send_unfinished() {
            std::uint64_t const length = crowd.payload.size() + 1;
            int const length_bytes = length < 126 ? 0 : length < 65536 ? 2 : 8;
            frame_head.assign(1, '\x81');
            frame_head += static_cast<char>(0x80 | (length_bytes == 0 ? length : length_bytes == 2 ? 126 : 127));
            for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8)
                frame_head += static_cast<char>((length >> shift) & 0xFF);
            frame_head.append(4, '\0');
            watch_tls();
            std::array<net::const_buffer, 2> const parts{net::buffer(frame_head), net::buffer(crowd.payload)};
            net::async_write(*stream, parts, step([](stranger& s, error_code ec, std::size_t) {
                                 if (ec) return s.closed();
                                 s.hold();
                             }));
        }

        void hold() {
            if (std::exchange(holding, true)) return;
            ++crowd.holding_;
        }

        // What the server sends is read and dropped; its end ends this connection.
        void watch_plain() {
            socket().async_read_some(net::buffer(in), step([](stranger& s, error_code ec, std::size_t) {
                                         if (ec) return s.closed();
                                         s.watch_plain();
                                     }));
        }
        void watch_tls() {
            stream->async_read_some(net::buffer(in), step([](stranger& s, error_code ec, std::size_t) {
                                        if (ec) return s.closed();
                                        s.watch_tls();
                                    }));
        }

        // One byte a pace: the head never ends ("X" headers), the body never completes.
        void trickle() {
            pace.expires_after(crowd.opt.pace);
            pace.async_wait(step([](stranger& s, error_code ec) {
                if (ec) return;
                s.byte = crowd_byte(s.crowd.opt.what);
                net::async_write(*s.stream, net::buffer(s.byte), s.step([](stranger& s, error_code ec, std::size_t) {
                                     if (ec) return s.closed();
                                     s.trickle();
                                 }));
            }));
        }
        static std::string crowd_byte(kind what) { return what == kind::trickle_head ? "X" : "a"; }

        // A tenth of the rate every tenth of a second.
        void read_slowly() {
            std::size_t const piece = std::max<std::size_t>(1, crowd.opt.rate / 10);
            stream->async_read_some(net::buffer(in.data(), std::min(piece, in.size())),
                                    step([](stranger& s, error_code ec, std::size_t) {
                                        if (ec) return s.closed();
                                        s.pace.expires_after(std::chrono::milliseconds(100));
                                        s.pace.async_wait(s.step([](stranger& s, error_code ec) {
                                            if (!ec) s.read_slowly();
                                        }));
                                    }));
        }

        void closed() {
            ++crowd.closed_;
            reopen(crowd.opt.reopen_after);
        }

        void failed(char const* what, error_code ec) {
            crowd.failed(std::string(what) + ": " + ec.message());
            reopen(std::max(crowd.opt.reopen_after, std::chrono::milliseconds(10)));
        }

        void reopen(std::chrono::milliseconds after) {
            if (holding) --crowd.holding_;
            holding = false;
            ++turn;  // whatever of this connection is still under way finds it gone
            end();
            timer.expires_after(after);
            timer.async_wait([self = shared_from_this(), t = turn](error_code ec) {
                if (ec || t != self->turn || self->crowd.stopping) return;
                self->open();
            });
        }

        void end() {
            pace.cancel();
            if (!stream) return;
            error_code ignored;
            socket().close(ignored);
        }
    };

    void failed(std::string what) {
        ++failures_;
        std::lock_guard lock(mutex);
        if (first_failure.empty()) first_failure = std::move(what);
    }

    void start() {
        for (std::size_t i = 0; i < opt.count; ++i) members.push_back(std::make_shared<stranger>(*this, i));
        for (auto& m : members) m->open();
        thread = std::thread([self = shared_from_this()] { self->ioc.run(); });
    }

    void stop() {
        if (!thread.joinable()) return;
        stopping = true;
        net::post(ioc, [this] {
            for (auto& m : members) {
                m->timer.cancel();
                m->end();
            }
        });
        thread.join();
        members.clear();
    }

    options opt;
    std::string payload;  // upgrade_message, pipelined_get: the same for every connection
    net::io_context ioc{1};
    ssl::context ctx{ssl::context::tls_client};
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> opened_{0}, closed_{0}, holding_{0}, failures_{0};
    std::mutex mutex;
    std::string first_failure;
    std::vector<std::shared_ptr<stranger>> members;
    std::thread thread;
};

stranger_crowd::stranger_crowd(options o) : impl_(std::make_shared<impl>(std::move(o))) { impl_->start(); }

stranger_crowd::~stranger_crowd() { stop(); }

void stranger_crowd::stop() { impl_->stop(); }

std::size_t stranger_crowd::opened() const { return impl_->opened_; }
std::size_t stranger_crowd::closed_by_server() const { return impl_->closed_; }
std::size_t stranger_crowd::holding() const { return impl_->holding_; }
std::size_t stranger_crowd::failures() const { return impl_->failures_; }
std::string stranger_crowd::first_failure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->first_failure;
}

std::vector<std::string> loopback_addresses(int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        int const n = first + i;
        out.push_back("127.0." + std::to_string(n / 256) + "." + std::to_string(n % 256));
    }
    return out;
}

}  // namespace brisq::test
