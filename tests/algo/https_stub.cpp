#include "tests/algo/https_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curlpp/Easy.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>
#include <list>
#include <sstream>
#include <stdexcept>

namespace brisq::test {

namespace {

// Returns a listening descriptor and writes the port actually bound into bound; on any failure it
// closes the socket and returns -1. With port 0 the system picks a port, and getsockname reads
// that port back.
int bind_loopback(std::uint16_t port, std::uint16_t& bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

// The pattern starts with CRLF, so the request line can never match and the name is matched
// case-sensitively. For a name of 14 characters found at 20, the value starts at 20+2+14+2=38.
// Callers pass the head through its last CRLF so the closing find succeeds for the final header.
std::string header_value(std::string const& head, std::string const& name) {
    auto const at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    auto const start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

https_stub::https_stub(std::string const& chain_file, std::string const& key_file, std::uint16_t preferred_port) {
    auto* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, chain_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("https_stub: certificate not usable");
    fd_ = bind_loopback(preferred_port, port_);
    // If the preferred port can't be used, the server falls back to a system-chosen port.
    if (fd_ < 0) fd_ = bind_loopback(0, port_);
    if (fd_ < 0) throw std::runtime_error("https_stub: cannot listen on 127.0.0.1");
    // The thread starts last, after ctx_ and fd_ are set, because serve reads both.
    thread_ = std::thread([this] { serve(); });
}

https_stub::~https_stub() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<https_stub::request> https_stub::requests() const {
    std::lock_guard lock(mtx_);
    return requests_;
}

void https_stub::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms timeout lets the loop notice stop_ quickly, and both timeouts and errors
        // simply retry.
        if (::poll(&p, 1, 20) != 1) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        answer(c);
        ::close(c);
    }
}

void https_stub::answer(int connection) {
    timeval limit{5, 0};  // a client that stalls can't hold the stub
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, connection);
    // A failed handshake records nothing, but the SSL object is still freed below.
    if (SSL_accept(ssl) == 1) {
        std::string in;
        char buf[4096];
        // need stays npos until the header end is seen, then becomes header bytes plus body
        // length. For example, with head_end 100 and Content-Length 13, need is 100+4+13=117. A
        // missing length means an empty body, and a read error or timeout ends the loop early.
        std::size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            auto const head_end = in.find("\r\n\r\n");
            if (need == std::string::npos && head_end != std::string::npos) {
                auto const length = header_value(in.substr(0, head_end + 2), "Content-Length");
                need = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
            }
        }
        // A request is kept only if a full header block arrived, and its body is whatever
        // followed, possibly short.
        auto const head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            request r;
            auto const line_end = in.find("\r\n");
            auto const line = in.substr(0, line_end);
            // For "POST /stop HTTP/1.1", sp1 is 4 and sp2 is 10, so target is substr(5, 5), giving
            // "/stop".
            auto const sp1 = line.find(' ');
            auto const sp2 = line.find(' ', sp1 + 1);
            r.method = line.substr(0, sp1);
            r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            r.content_type = header_value(in.substr(0, head_end + 2), "Content-Type");
            r.body = in.substr(head_end + 4);
            {
                std::lock_guard lock(mtx_);
                requests_.push_back(std::move(r));
            }
            // The body is the 2 bytes "{}" to match Content-Length, and Connection: close fits
            // because each connection is closed after one reply.
            std::string const out = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

// This creates its own curlpp Cleanup for the call, verifies the server against ca_file, sends
// body as JSON with an explicit size, and returns the response body. NoSignal keeps the 10-second
// timeout from relying on signals, which matters because the tests use threads, and any error from
// perform goes to the caller.
std::string post_trusting(std::string const& ca_file, std::string const& url, std::string const& body) {
    curlpp::Cleanup guard;
    curlpp::Easy request;
    std::ostringstream answer;
    request.setOpt(curlpp::options::Url(url));
    request.setOpt(curlpp::options::HttpHeader(std::list<std::string>{"Content-Type: application/json"}));
    request.setOpt(curlpp::options::PostFields(body));
    request.setOpt(curlpp::options::PostFieldSize(static_cast<long>(body.size())));
    request.setOpt(curlpp::options::CaInfo(ca_file));
    request.setOpt(curlpp::options::NoSignal(true));
    request.setOpt(curlpp::options::Timeout(10));
    request.setOpt(curlpp::options::WriteStream(&answer));
    request.perform();
    return answer.str();
}

}  // namespace brisq::test
