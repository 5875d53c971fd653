#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/raw_event.hpp"

namespace brisq::test {

// A stand-in for an exchange adapter process: a TLS 1.3 WebSocket server on 127.0.0.1
// that speaks the adapter's side of the IPN link. On every new connection it sends its
// IPN_Handshake, unit id, device, os and comment, and it answers the core's IPN_Handshake
// with IPN_Ready. It records every text the core sends, sends any frame on command, and
// can drop connections or stay silent to exercise the core's failure paths.
//
// Message kinds beyond the handshake are added with on_frame(): a responder per topic,
// run for every frame of that topic the core sends.
class SimulatedAdapter {
public:
    enum class Mode {
        normal,     // opening frames at once, IPN_Ready for the core's IPN_Handshake
        no_ready,   // opening frames, but the core's IPN_Handshake is never answered
        silent,     // the WebSocket opens, nothing is ever sent; frames are still recorded
        deaf,       // the WebSocket opens, nothing is ever sent or read (pings go unanswered)
        stall_tls,  // TCP is accepted, the TLS handshake is never answered
        refuse,     // TCP is accepted and closed at once
    };

    struct Options {
        std::string chain_file;
        std::string key_file;
        std::uint16_t port = 0;  // 0: a free port chosen by the system
        std::string bind_address = "127.0.0.1";
        int application = 3;  // adapter
        std::string id = "SimAdptr";
        std::string version = "sim-1.0";
        std::int32_t unit_id = 7;
        std::string device = "sim-device";
        std::string os = "sim-os";
        std::string comment = "simulated adapter";
        Mode mode = Mode::normal;
        // Also send the bus handshake (bus type 1) after the IPN opening frames, as the
        // suite's IPN servers do.
        bool bus_handshake = false;
        // Small frames leave at once (TCP_NODELAY); false leaves the kernel to hold a small
        // frame until the core has acknowledged the one before (Nagle).
        bool no_delay = true;
    };

    using Responder = std::function<void(SimulatedAdapter&, std::shared_ptr<ipn::RawEvent> const&)>;

    // Starts listening at once; throws when the port cannot be bound or the
    // certificate cannot be loaded.
    explicit SimulatedAdapter(Options options);
    // Drops every connection and joins the io thread.
    ~SimulatedAdapter();
    SimulatedAdapter(SimulatedAdapter const&) = delete;
    SimulatedAdapter& operator=(SimulatedAdapter const&) = delete;

    std::uint16_t port() const;
    Options const& options() const;

    // Applies to connections accepted from now on.
    void set_mode(Mode mode);
    // Runs on the adapter's io thread for each frame of the topic from the core, after
    // it has been recorded. A later call for the same topic replaces the responder.
    void on_frame(std::uint16_t topic, Responder responder);

    // To every open WebSocket connection, in call order.
    void send(std::string const& text);
    void send(ipn::Event const& message);
    void send(std::shared_ptr<ipn::RawEvent> const& frame);
    void send_ready();
    // The same as one binary message, as a faulty adapter may send its frames.
    void send_binary(std::string const& bytes);
    // To every open WebSocket connection: one text message as a peer on a slow line sends
    // it, its frame's bytes written in `pieces` writes (each its own TLS record) `gap` apart.
    // Nothing else may be sent to these connections meanwhile.
    void send_slowly(std::string const& text, std::size_t pieces, std::chrono::milliseconds gap);

    // Cuts every connection without a closing handshake.
    void drop();
    // Closes every connection with a normal closing handshake.
    void close();

    // Every text the core has sent, in arrival order, across connections.
    std::vector<std::string> received() const;
    // The received IPN frames of one topic, in arrival order.
    std::vector<std::shared_ptr<ipn::RawEvent>> frames(std::uint16_t topic) const;
    std::size_t count(std::uint16_t topic) const;
    void clear_received();

    // Open WebSocket connections now, and WebSocket connections accepted since start.
    std::size_t connection_count() const;
    std::size_t accepted_count() const;

    // Waits (with a deadline) for the n-th frame of the topic; null on time-out.
    std::shared_ptr<ipn::RawEvent> wait_for_frame(std::uint16_t topic, std::size_t n = 1,
                                                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    struct Impl;  // the server itself, defined with it

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace brisq::test
