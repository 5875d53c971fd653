#include "bench/minimal_client.hpp"

#include <condition_variable>
#include <deque>
#include <thread>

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

struct minimal_client::link {
    using tcp = boost::asio::ip::tcp;
    using ws_stream =
        boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    link(std::uint16_t port, on_message_fn on_message) : on_message_(std::move(on_message)) {
        // Setting both the minimum and the maximum pins the handshake to TLS 1.3.
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls_.native_handle(), TLS1_3_VERSION);
        // No peer verification, so a self-signed server certificate is accepted.
        tls_.set_verify_mode(boost::asio::ssl::verify_none);
        ws_ = std::make_unique<ws_stream>(ioc_, tls_);
        connect(port);
        // The thread starts after connect has queued work, so run() has something pending and does
        // not return at once.
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~link() {
        // Closing and stopping are posted because the socket is only used on the io thread;
        // closing ends the pending read, and stop lets run() return so join completes.
        boost::asio::post(ioc_, [this] {
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
            ioc_.stop();
        });
        thread_.join();
    }

    void connect(std::uint16_t port) {
        auto& socket_layer = boost::beast::get_lowest_layer(*ws_);
        socket_layer.async_connect(
            tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), port}, [this](boost::beast::error_code ec) {
                if (ec) return;
                // Disables Nagle so each small frame is sent immediately.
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
            // The buffer is emptied before the next read, so the string_view given to the callback
            // is valid only during that call.
            buffer_.consume(buffer_.size());
            read();
        });
    }

    // Requires a non-empty queue; the front string stays queued until its write completes because
    // the buffer points into it.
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
    // Declared after ioc_, so the stream is destroyed before the io_context it was built on.
    std::unique_ptr<ws_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<std::string const>> queue_;  // io thread only
    std::mutex mutex_;
    std::condition_variable opened_;
    // Guarded by mutex_; it is set once and never cleared.
    bool open_ = false;
    std::thread thread_;
};

minimal_client::minimal_client(std::uint16_t port, on_message_fn on_message)
    : link_(std::make_unique<link>(port, std::move(on_message))) {}

minimal_client::~minimal_client() = default;

bool minimal_client::wait_open(std::chrono::seconds deadline) {
    std::unique_lock lock(link_->mutex_);
    return link_->opened_.wait_for(lock, deadline, [this] { return link_->open_; });
}

void minimal_client::send(std::shared_ptr<std::string const> text) {
    boost::asio::post(link_->ioc_, [l = link_.get(), text = std::move(text)] {
        l->queue_.push_back(text);
        // A write starts only when the queue was empty; otherwise the write already in flight
        // picks up this text when it completes, which keeps call order and one async_write at a
        // time.
        if (l->queue_.size() == 1) l->write_front();
    });
}

}  // namespace brisq::bench
