#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "core/http.hpp"

namespace {

// Binds 127.0.0.1 on a free port; -1 on failure.
int bind_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A plain HTTP listener that answers one request with a fixed body and keeps what it got.
// Without an answer it stays silent, reading until the client goes away.
class one_shot_server {
public:
    explicit one_shot_server(std::optional<std::string> answer) : answer_(std::move(answer)) {
        fd_ = bind_loopback(port_);
        if (fd_ >= 0 && ::listen(fd_, 1) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~one_shot_server() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // Complete only after the request was answered (join in the destructor or here).
    std::string const& request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    // Gives up after a deadline so a client that never comes can't hang the test.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 10000) == 1;
    }

    void serve() {
        if (!readable(fd_)) return;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string in;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
            if (!readable(c)) break;
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            auto head = in.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                std::size_t length = 0;
                auto cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < head) length = std::stoul(in.substr(cl + 16));
                need = head + 4 + length;
            }
        }
        request_ = in;
        if (!answer_) {
            while (readable(c) && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
            return;
        }
        std::string const out = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                                std::to_string(answer_->size()) + "\r\nConnection: close\r\n\r\n" + *answer_;
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(c);
    }

    std::optional<std::string> answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string request_;
};

class ConsoleCapture : public ::testing::Test {
protected:
    std::ostringstream out;
    void SetUp() override { brisq::console::set_output(&out); }
    void TearDown() override { brisq::console::set_output(nullptr); }
};

using PostJson = ConsoleCapture;

TEST_F(PostJson, SendsTheBodyAsJsonAndReturnsTheAnswerWhateverTheStatus) {
    one_shot_server server(R"({"ok":false})");
    ASSERT_TRUE(server.ok());
    std::string const body = R"({"id":"core-7"})";
    auto const answer = brisq::http::post_json("http://127.0.0.1:" + std::to_string(server.port()) + "/restart", body);
    EXPECT_EQ(answer, R"({"ok":false})");
    auto const& req = server.request();
    EXPECT_EQ(req.rfind("POST /restart HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - body.size()), body);
    EXPECT_EQ(out.str(), "");  // success prints nothing
}

TEST_F(PostJson, RefusedConnectionGivesEmptyObjectAndOneErrorBlock) {
    std::uint16_t port = 0;
    int fd = bind_loopback(port);  // bound, never listening: connections are refused
    ASSERT_GE(fd, 0);
    auto const answer = brisq::http::post_json("http://127.0.0.1:" + std::to_string(port) + "/stop", "{}");
    ::close(fd);
    EXPECT_EQ(answer, "{}");
    auto const s = out.str();
    std::string const head = "\033[41;97m ERROR \033[0m";
    auto const first = s.find(head);
    ASSERT_NE(first, std::string::npos) << s;
    EXPECT_EQ(s.find(head, first + 1), std::string::npos);
    EXPECT_NE(s.find("brisq::http::http_post_json()"), std::string::npos);
}

// An endpoint that never completes the TCP handshake (its accept queue is full) is given up
// after the connect time-out, and one that accepts and never answers after the total one.
TEST_F(PostJson, SilentEndpointsAreGivenUpAfterTheirTimeOuts) {
    std::uint16_t port = 0;
    int listener = bind_loopback(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Never accepted: they fill the queue, and further handshakes are left unanswered.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/restart";
    EXPECT_EQ(brisq::http::post_json(url, "{}", std::chrono::milliseconds(200), std::chrono::minutes(1)), "{}");
    // curl words it "Connection timeout after ..." or "Failed to connect ... Timeout was reached".
    auto const connect_error = out.str();
    EXPECT_NE(connect_error.find("onnect"), std::string::npos) << connect_error;
    EXPECT_NE(connect_error.find("imeout"), std::string::npos) << connect_error;
    for (int c : fillers) ::close(c);
    ::close(listener);

    out.str("");
    one_shot_server silent(std::nullopt);
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(brisq::http::post_json("http://127.0.0.1:" + std::to_string(silent.port()) + "/stop", "{}",
                                     std::chrono::seconds(10), std::chrono::milliseconds(300)),
              "{}");
    EXPECT_NE(out.str().find("Operation timed out after"), std::string::npos) << out.str();
}

TEST_F(PostJson, MalformedUrlIsReportedNotThrown) {
    EXPECT_EQ(brisq::http::post_json("no-such-scheme://x", "{}"), "{}");
    EXPECT_NE(out.str().find(" ERROR "), std::string::npos);
}

}  // namespace
