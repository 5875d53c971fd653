#pragma once

// A completion handler behind one type, for the layer under a WebSocket stream. Each of the
// WebSocket stream's operations is a handler type of its own, and each one that reaches the
// TLS and TCP streams below instantiates their operations again: a Beast source then takes
// minutes to compile. Passed through this type, the streams below are instantiated once.
// The handler keeps its own executor and its continuation hint; costs one allocation. Its
// cancellation slot and allocator do not pass through: nothing here cancels per operation.

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>

namespace brisq::ipn {

template <class... Args>
class erased_handler {
public:
    using executor_type = boost::asio::any_io_executor;

    template <class Handler>
    erased_handler(Handler&& handler, executor_type const& fallback)
        : executor_(boost::asio::get_associated_executor(handler, fallback)),
          impl_(std::make_unique<impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    erased_handler(erased_handler&&) noexcept = default;
    erased_handler& operator=(erased_handler&&) noexcept = default;

    executor_type get_executor() const noexcept { return executor_; }

    // The storage is freed before the handler runs, as Asio asks of a completion.
    void operator()(Args... args) {
        auto* const p = impl_.get();
        p->invoke(std::move(impl_), std::move(args)...);
    }

    friend bool asio_handler_is_continuation(erased_handler* h) { return h->impl_ && h->impl_->continuation(); }

private:
    struct base {
        virtual ~base() = default;
        virtual void invoke(std::unique_ptr<base> self, Args... args) = 0;
        virtual bool continuation() = 0;
    };
    template <class Handler>
    struct impl final : base {
        explicit impl(Handler&& h) : handler(std::move(h)) {}
        explicit impl(Handler const& h) : handler(h) {}
        void invoke(std::unique_ptr<base> self, Args... args) override {
            Handler local(std::move(handler));
            self.reset();
            std::move(local)(std::move(args)...);
        }
        bool continuation() override { return boost_asio_handler_cont_helpers::is_continuation(handler); }
        Handler handler;
    };

    executor_type executor_;
    std::unique_ptr<base> impl_;
};

// The first buffer of a sequence that holds any bytes: a read or write of "some" bytes may
// stop at its end, and the operations above resume where it stopped.
template <class Buffer, class Buffers>
Buffer first_buffer(Buffers const& buffers) {
    auto const end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
        Buffer const b(*it);
        if (b.size() > 0) return b;
    }
    return Buffer();
}

// Up to eight buffers of a sequence to write, one type whatever the sequence: the TLS stream
// puts small ones into one record. A longer sequence is written in turns (a write of "some").
class const_buffer_run {
public:
    template <class Buffers>
    explicit const_buffer_run(Buffers const& buffers) {
        auto const end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && size_ < run_.size(); ++it) {
            boost::asio::const_buffer const b(*it);
            if (b.size() > 0) run_[size_++] = b;
        }
    }
    using value_type = boost::asio::const_buffer;
    using const_iterator = boost::asio::const_buffer const*;
    const_iterator begin() const { return run_.data(); }
    const_iterator end() const { return run_.data() + size_; }

private:
    std::array<boost::asio::const_buffer, 8> run_{};
    std::size_t size_ = 0;
};

// A stream under a WebSocket stream that passes every read and write on behind one handler type,
// and is otherwise the stream it derives from (its handshake, its native handle).
template <class NextLayer>
class erasing_layer : public NextLayer {
public:
    using NextLayer::NextLayer;
    using io_handler = erased_handler<boost::beast::error_code, std::size_t>;

    template <class Buffers, class Handler>
    auto async_read_some(Buffers const& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) {
                read(first_buffer<boost::asio::mutable_buffer>(b), io_handler(std::move(h), this->get_executor()));
            },
            handler, buffers);
    }

    template <class Buffers, class Handler>
    auto async_write_some(Buffers const& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) {
                write(const_buffer_run(b), io_handler(std::move(h), this->get_executor()));
            },
            handler, buffers);
    }

    NextLayer& base() noexcept { return *this; }

private:
    void read(boost::asio::mutable_buffer buffer, io_handler handler) {
        NextLayer::async_read_some(buffer, std::move(handler));
    }
    void write(const_buffer_run buffers, io_handler handler) {
        NextLayer::async_write_some(buffers, std::move(handler));
    }
};

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, erasing_layer<NextLayer>& layer, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, layer.base(),
                   erased_handler<boost::beast::error_code>(std::forward<TeardownHandler>(handler), layer.get_executor()));
}

template <class NextLayer>
void teardown(boost::beast::role_type role, erasing_layer<NextLayer>& layer, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, layer.base(), ec);
}

}  // namespace brisq::ipn
