#include "tests/support/ipn/delay_relay.hpp"

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace brisq::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using steady = std::chrono::steady_clock;

namespace {

// One direction of one joined pair: what `from` reads goes to `to`, each piece once its time has
// come. The end of `from` passes on as the end of `to`'s sending side, in its turn.
struct leg : std::enable_shared_from_this<leg> {
    leg(tcp::socket& f, tcp::socket& t, std::chrono::milliseconds d, std::shared_ptr<void> keep)
        : from(f), to(t), delay(d), timer(f.get_executor()), pair(std::move(keep)) {}

    tcp::socket& from;
    tcp::socket& to;
    std::chrono::milliseconds const delay;
    net::steady_timer timer;
    std::shared_ptr<void> pair;  // the sockets' owner
    // Set while `to` is not yet open: opens it, then calls back, before the first piece goes.
    std::function<void(std::function<void(error_code)>)> opening;
    struct piece {
        steady::time_point due;
        std::string bytes;  // empty: the end
    };
    std::deque<piece> waiting;
    // Each read copies its bytes out with substr, so this buffer is free for the next read at
    // once.
    std::string in = std::string(64 * 1024, '\0');
    bool writing = false;

    void read() {
        from.async_read_some(net::buffer(in), [self = shared_from_this()](error_code ec, std::size_t n) {
            // The due time is the read time plus the delay: with a 50 ms delay, bytes read at t=0
            // leave no earlier than t=50 ms. An error queues an empty piece, which deliver turns
            // into a shutdown of to's sending side.
            self->waiting.push_back({steady::now() + self->delay, ec ? std::string() : self->in.substr(0, n)});
            self->pass();
            if (!ec) self->read();
        });
    }

    void pass() {
        // Only one timer wait and one write run at a time. writing stays true from the timer start
        // until the write completes, which keeps pieces in order.
        if (writing || waiting.empty()) return;
        writing = true;
        timer.expires_at(waiting.front().due);
        timer.async_wait([self = shared_from_this()](error_code) {
            // std::exchange clears opening, so only the first piece opens the far socket.
            auto open = std::exchange(self->opening, nullptr);
            if (!open) return self->deliver();
            open([self](error_code ec) {
                if (ec) return self->fail();
                self->deliver();
            });
        });
    }

    void deliver() {
        auto& front = waiting.front();
        // For the end piece, writing stays true and the queue is cleared, so this leg sends
        // nothing more.
        if (front.bytes.empty()) {
            error_code ignored;
            to.shutdown(tcp::socket::shutdown_send, ignored);
            waiting.clear();
            return;
        }
        net::async_write(to, net::buffer(front.bytes), [self = shared_from_this()](error_code ec, std::size_t) {
            self->writing = false;
            self->waiting.pop_front();
            if (ec) return self->fail();
            self->pass();
        });
    }

    void fail() {
        error_code ignored;
        // Closing from makes its pending read fail, which stops this leg from reading.
        from.close(ignored);
        waiting.clear();
    }
};

struct joined {
    explicit joined(net::io_context& ioc) : near(ioc), far(ioc) {}
    tcp::socket near;  // the peer's connection to the relay
    tcp::socket far;   // the relay's connection to the server
};

}  // namespace

struct delay_relay::impl : std::enable_shared_from_this<impl> {
    impl(std::uint16_t to, std::chrono::milliseconds d, std::string const& f)
        : to_port(to), delay(d), from(net::ip::make_address(f)) {
        acceptor.open(tcp::v4());
        acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
    }

    // The connection to the server opens when the peer's first bytes are due there: a far peer's
    // connection comes in over the same link as its first bytes, and the server takes it with them.
    void accept() {
        auto pair = std::make_shared<joined>(ioc);
        acceptor.async_accept(pair->near, [self = shared_from_this(), pair](error_code ec) {
            if (ec) return;
            // Kept weakly because the legs own the pair. stop closes whichever pairs are still
            // alive.
            self->pairs.push_back(pair);
            error_code ignored;
            pair->near.set_option(tcp::no_delay(true), ignored);
            auto out = std::make_shared<leg>(pair->near, pair->far, self->delay, pair);
            out->opening = [self, pair](std::function<void(error_code)> opened) {
                error_code ec;
                pair->far.open(tcp::v4(), ec);
                // Binding before connect fixes the source address the server sees; port 0 lets the
                // kernel pick the port.
                if (!ec) pair->far.bind({self->from, 0}, ec);
                if (ec) return opened(ec);
                pair->far.async_connect({net::ip::make_address("127.0.0.1"), self->to_port},
                                        [self, pair, opened](error_code ec) {
                                            if (!ec) {
                                                error_code ignored;
                                                pair->far.set_option(tcp::no_delay(true), ignored);
                                                // The reverse leg starts only after the far connect
                                                // succeeds, so replies flow back with the same
                                                // delay.
                                                std::make_shared<leg>(pair->far, pair->near, self->delay, pair)->read();
                                            }
                                            opened(ec);
                                        });
            };
            out->read();
            // Accepts the next connection. An accept error, as when stop closes the acceptor, ends
            // the loop.
            self->accept();
        });
    }

    void stop() {
        // Posted so the closes run on the io thread. join then waits until run() has no work left.
        net::post(ioc, [this] {
            error_code ignored;
            acceptor.close(ignored);
            for (auto& weak : pairs)
                if (auto p = weak.lock()) {
                    p->near.close(ignored);
                    p->far.close(ignored);
                }
            pairs.clear();
        });
        if (thread.joinable()) thread.join();
    }

    std::uint16_t const to_port;
    std::uint16_t port = 0;
    std::chrono::milliseconds const delay;
    net::ip::address const from;
    // Concurrency hint 1, for the single thread that runs every handler.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::vector<std::weak_ptr<joined>> pairs;
    std::thread thread;
};

delay_relay::delay_relay(std::uint16_t to_port, std::chrono::milliseconds one_way, std::string const& from)
    : impl_(std::make_shared<impl>(to_port, one_way, from)) {
    impl_->accept();
    // The thread holds its own shared_ptr to impl, so impl stays alive for as long as run() and
    // the handlers' self pointers need it.
    impl_->thread = std::thread([i = impl_] { i->ioc.run(); });
}

delay_relay::~delay_relay() { impl_->stop(); }

std::uint16_t delay_relay::port() const { return impl_->port; }

}  // namespace brisq::test
