// The layer that passes reads and writes on behind one handler type: what goes through it in
// pieces arrives whole and in order, over a real TCP connection on 127.0.0.1.
#include <array>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "ipn/erased_handler.hpp"

namespace brisq::ipn {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Member order matters: the io_context is declared first, so it is built before, and destroyed
// after, the layer and the peer that use it.
struct connected_pair {
    net::io_context ioc;
    erasing_layer<tcp::socket> layer{ioc};
    tcp::socket peer{ioc};

    connected_pair() {
        // Port 0 lets the system pick a free port; local_endpoint() then gives the port actually
        // bound.
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        layer.connect(acceptor.local_endpoint());
        // The acceptor is local to the constructor, so it closes once peer holds the accepted
        // socket, which stays open.
        acceptor.accept(peer);
    }
};

TEST(ErasingLayer, AWriteOfMoreBuffersThanOneTurnTakesArrivesWholeAndInOrder) {
    connected_pair c;
    // Twelve pieces, some empty: more than one turn of the layer's run of buffers.
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        // Pieces 1, 5 and 9 are empty (i % 4 == 1); the others hold 100 + i copies of 'a' + i, so
        // piece 2 is 102 'c's and expected totals 900 + 51 = 951 bytes.
        pieces.push_back(i % 4 == 1 ? std::string() : std::string(100 + i, static_cast<char>('a' + i)));
        expected += pieces.back();
    }
    std::vector<net::const_buffer> buffers;
    for (auto const& p : pieces) buffers.push_back(net::buffer(p));

    boost::system::error_code write_error;
    std::size_t written = 0;
    // async_write keeps calling the layer until every buffer is sent, so written counts bytes
    // only, 951 here, and the empty pieces add none.
    net::async_write(c.layer, buffers, [&](boost::system::error_code ec, std::size_t n) {
        write_error = ec;
        written = n;
    });
    std::string received(expected.size(), '\0');
    boost::system::error_code read_error;
    net::async_read(c.peer, net::buffer(received), [&](boost::system::error_code ec, std::size_t) { read_error = ec; });
    // Both operations are queued before run(), which returns once the write and the read have each
    // finished; the read ends after exactly expected.size() bytes.
    c.ioc.run();

    EXPECT_FALSE(write_error);
    EXPECT_FALSE(read_error);
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(received, expected);
}

TEST(ErasingLayer, AReadFillsTheFirstBufferThatHasRoomAndRunsItsHandlerOnce) {
    connected_pair c;
    net::write(c.peer, net::buffer(std::string("hello")));

    std::array<char, 8> room{};
    // Empty buffers on both sides of the 8-byte room: the read must look past the leading empty
    // one to deliver the five bytes.
    std::array<net::mutable_buffer, 3> buffers{net::mutable_buffer(), net::buffer(room), net::mutable_buffer()};
    int calls = 0;
    std::size_t got = 0;
    c.layer.async_read_some(buffers, [&](boost::system::error_code ec, std::size_t n) {
        ++calls;
        EXPECT_FALSE(ec);
        got = n;
    });
    c.ioc.run();

    // One call, even though the buffer sequence has three entries.
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(got, 5u);
    EXPECT_EQ(std::string(room.data(), got), "hello");
}

}  // namespace
}  // namespace brisq::ipn
