#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisq::test {

// A control endpoint stand-in: an HTTPS listener on 127.0.0.1 that answers every POST with
// 200 "{}" and keeps what it was sent.
class https_stub {
public:
    struct request {
        std::string method;
        std::string target;
        std::string content_type;
        std::string body;
    };

    // Listens on the preferred port, or on one the system picks when that one is taken.
    https_stub(std::string const& chain_file, std::string const& key_file, std::uint16_t preferred_port);
    ~https_stub();
    https_stub(https_stub const&) = delete;
    https_stub& operator=(https_stub const&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<request> requests() const;

private:
    void serve();
    void answer(int connection);

    void* ctx_ = nullptr;  // SSL_CTX
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mtx_;
    std::vector<request> requests_;
    std::thread thread_;
};

// Posts JSON as the program's control requests do, trusting the given certificate, which the
// program's own poster would refuse as self-signed.
std::string post_trusting(std::string const& ca_file, std::string const& url, std::string const& body);

}  // namespace brisq::test
