// The minimal program the adapter link is measured against in the same run: a bare Beast
// TLS 1.3 WebSocket client on 127.0.0.1 with one io thread, no strand and TCP_NODELAY,
// written the way Beast's own examples write one, and the store that lets a benchmark
// report its figures as ratios to those of its minimal counterpart.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

namespace brisq::bench {

class minimal_client {
    using tcp = boost::asio::ip::tcp;
    using ws_stream =
        boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

public:
    // Called on the io thread with the text of every message read.
    using on_message_fn = std::function<void(std::string_view)>;

    minimal_client(std::uint16_t port, on_message_fn on_message) : on_message_(std::move(on_message)) {
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_3_VERSION);
        tls_.set_verify_mode(boost::asio::ssl::verify_none);
        ws_ = std::make_unique<ws_stream>(ioc_, tls_);
        connect(port);
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~minimal_client() {
        boost::asio::post(ioc_, [this] {
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }
    minimal_client(minimal_client const&) = delete;
    minimal_client& operator=(minimal_client const&) = delete;

    bool wait_open(std::chrono::seconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, deadline, [this] { return open_; });
    }

    // Hands the text to the io thread, which writes the texts one at a time in call order.
    void send(std::shared_ptr<std::string const> text) {
        boost::asio::post(ioc_, [this, text = std::move(text)] {
            queue_.push_back(text);
            if (queue_.size() == 1) write_front();
        });
    }

private:
    void connect(std::uint16_t port) {
        auto& socket_layer = boost::beast::get_lowest_layer(*ws_);
        socket_layer.async_connect(
            tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), port}, [this](boost::beast::error_code ec) {
                if (ec) return;
                boost::beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true));
                ws_->next_layer().async_handshake(
                    boost::asio::ssl::stream_base::client, [this](boost::beast::error_code ec2) {
                        if (ec2) return;
                        ws_->set_option(boost::beast::websocket::stream_base::timeout::suggested(
                            boost::beast::role_type::client));
                        ws_->async_handshake("localhost", "/", [this](boost::beast::error_code ec3) {
                            if (ec3) return;
                            ws_->text(true);
                            {
                                std::lock_guard lock(mutex_);
                                open_ = true;
                            }
                            opened_.notify_all();
                            read();
                        });
                    });
            });
    }

    void read() {
        ws_->async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            auto const data = buffer_.cdata();
            on_message_(std::string_view(static_cast<char const*>(data.data()), data.size()));
            buffer_.consume(buffer_.size());
            read();
        });
    }

    void write_front() {
        ws_->async_write(boost::asio::buffer(*queue_.front()), [this](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            queue_.pop_front();
            if (!queue_.empty()) write_front();
        });
    }

    on_message_fn on_message_;
    boost::asio::io_context ioc_{1};
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tlsv13_client};
    std::unique_ptr<ws_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<std::string const>> queue_;  // io thread only
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::thread thread_;
};

// Figures of the minimal benchmarks of this run, kept so that a benchmark measured after its
// minimal counterpart reports each figure as a ratio to the counterpart's median over its
// repetitions. Google Benchmark runs every repetition of one benchmark before the next, so
// registering the minimal benchmark first is enough.
class same_run {
public:
    static void record(std::string const& benchmark, std::string const& figure, double value) {
        std::lock_guard lock(mutex());
        figures()[benchmark + "/" + figure].push_back(value);
    }

    // Sets `<figure>_x` to value / the counterpart's median, when the counterpart ran.
    static void ratio(benchmark::State& state, std::string const& counterpart, std::string const& figure,
                      double value) {
        std::lock_guard lock(mutex());
        auto const it = figures().find(counterpart + "/" + figure);
        if (it == figures().end() || it->second.empty()) return;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        double const median = v[v.size() / 2];
        if (median > 0) state.counters[figure + "_x"] = value / median;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::vector<double>>& figures() {
        static std::map<std::string, std::vector<double>> f;
        return f;
    }
};

}  // namespace brisq::bench
