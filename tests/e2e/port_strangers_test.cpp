// Strangers who only open TCP connections to the dashboard port, more of them than the core has
// descriptors, against the real bq-core: what it keeps for dashboards and venues stays theirs.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

// Soft and hard: the core cannot raise it.
constexpr std::size_t core_descriptor_limit = 1024;
constexpr std::size_t stranger_count = 1500;
// Well below the core's cap under that limit (the limit, less what it has open at start, less a
// reserve of 256).
constexpr std::size_t strangers_held = 500;

// The descriptors a process holds now; nothing when its folder cannot be read.
std::optional<std::size_t> descriptors_of(pid_t pid) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return std::nullopt;
    std::size_t n = 0;
    while (auto const* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// The test's own soft descriptor limit raised to hold the strangers, put back at the end.
class own_descriptor_room {
public:
    explicit own_descriptor_room(std::size_t wanted) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0;
        if (!ok_) error_ = std::strerror(errno);
        if (!ok_ || before_.rlim_cur >= wanted) return;
        ::rlimit raised = before_;
        raised.rlim_cur = wanted;
        if (raised.rlim_max < wanted) raised.rlim_max = wanted;  // root may
        ok_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        if (!ok_) error_ = std::strerror(errno);
        changed_ = ok_;
    }
    ~own_descriptor_room() {
        if (changed_) ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    own_descriptor_room(own_descriptor_room const&) = delete;
    own_descriptor_room& operator=(own_descriptor_room const&) = delete;
    bool ok() const { return ok_; }
    std::string const& error() const { return error_; }

private:
    ::rlimit before_{};
    bool ok_ = false;
    bool changed_ = false;
    std::string error_;
};

// TCP connections to a port on 127.0.0.1 that send nothing, each opened again as soon as the
// server closes it, on a thread of their own until stopped. The run is bounded in time even if
// nobody stops it.
class stranger_load {
public:
    stranger_load(std::size_t count, std::uint16_t port) : thread_([this, count, port] { run(count, port); }) {}
    ~stranger_load() { stop(); }
    stranger_load(stranger_load const&) = delete;
    stranger_load& operator=(stranger_load const&) = delete;

    // Closes every connection; returns once they are all closed.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t closed_by_server() const { return closed_by_server_; }
    std::size_t failed_opens() const { return failed_opens_; }
    std::string first_failure() const {
        std::lock_guard lock(mutex_);
        return first_failure_;
    }

private:
    static constexpr auto longest_run = std::chrono::minutes(3);

    int open_one(std::uint16_t port) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return failed("socket", errno);
        // From an address of their own: their many local ports, taken and freed all the time,
        // must not take the port of a venue that the test brings back on it.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        if (::bind(fd, reinterpret_cast<sockaddr const*>(&from), sizeof from) != 0) {
            int const e = errno;
            ::close(fd);
            return failed("bind", e);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0 || errno == EINPROGRESS) return fd;
        int const e = errno;
        ::close(fd);
        return failed("connect", e);
    }

    int failed(char const* call, int e) {
        ++failed_opens_;
        std::lock_guard lock(mutex_);
        if (first_failure_.empty()) first_failure_ = std::string(call) + ": " + std::strerror(e);
        return -1;
    }

    void run(std::size_t count, std::uint16_t port) {
        auto const end = std::chrono::steady_clock::now() + longest_run;
        std::vector<pollfd> fds(count);
        for (auto& p : fds) p = {open_one(port), POLLIN | POLLRDHUP, 0};
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            bool missing = false;
            for (auto& p : fds)
                if (p.fd < 0) missing = (p.fd = open_one(port)) < 0 || missing;
            // A connection that could not be opened is tried again shortly.
            if (::poll(fds.data(), fds.size(), missing ? 10 : 50) < 0) {
                if (errno == EINTR) continue;
                failed("poll", errno);
                break;
            }
            for (auto& p : fds) {
                if (p.fd < 0 || p.revents == 0) continue;
                // End of stream, a reset or a failed connect: the server is done with it.
                char byte;
                auto const n = ::recv(p.fd, &byte, 1, MSG_DONTWAIT);
                if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
                ::close(p.fd);
                ++closed_by_server_;
                p.fd = open_one(port);
            }
        }
        for (auto& p : fds)
            if (p.fd >= 0) ::close(p.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> closed_by_server_{0};
    std::atomic<std::size_t> failed_opens_{0};
    mutable std::mutex mutex_;
    std::string first_failure_;
    std::thread thread_;  // last: it starts once the rest is made
};

class PortStrangers : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        open_pair(seed, a, b);
    }

    // The core's descriptor count once it has stayed the same for a second.
    static std::optional<std::size_t> settled_descriptors(child_process const& core) {
        std::optional<std::size_t> last;
        auto since = std::chrono::steady_clock::now();
        bool const settled = wait_until(
            [&] {
                auto const now = std::chrono::steady_clock::now();
                auto const n = descriptors_of(core.pid());
                if (n != last) {
                    last = n;
                    since = now;
                }
                return last && now - since >= std::chrono::seconds(1);
            },
            long_wait);
        return settled ? last : std::nullopt;
    }

    // A dashboard admitted (the server's IPN_Ready to its handshake) within the deadline from
    // its connect; null otherwise, and `why` says what it got.
    static std::unique_ptr<dashboard_client> admitted_within(std::chrono::milliseconds deadline, std::string& why) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        std::unique_ptr<dashboard_client> client;
        try {
            client = std::make_unique<dashboard_client>(core_port, nullptr, deadline);
        } catch (std::exception const& e) {
            why = e.what();
            return nullptr;
        }
        client->send(ipn::ev::IPN_Handshake(4, "dash0001", "1", "", "").raw_event()->dump());
        auto const left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     end - std::chrono::steady_clock::now()));
        std::string const ready = ipn::ev::IPN_Ready().raw_event()->dump();
        if (wait_until(
                [&] {
                    for (auto const& m : client->messages())
                        if (m.rfind(ready, 0) == 0) return true;
                    return false;
                },
                left)) {
            client->send(ready);
            return client;
        }
        why = "connected, but no IPN_Ready; " + std::to_string(client->message_count()) + " messages";
        return nullptr;
    }

    static constexpr std::uint64_t seed = 61;
    std::unique_ptr<SimulatedVenue> a, b;
};

// Unbounded, the strangers would take every descriptor under this limit: no dashboard would get
// through its TLS handshake, and venue A, once dropped, could not be reached again.
TEST_F(PortStrangers, UnderOneThousandDescriptorsADashboardIsAdmittedAVenueComesBackAndNothingIsLeftOpen) {
    std::string const operative = "Adapter [%A%] is {+operative+}";
    auto core = start_core(core_descriptor_limit);
    // The server makes some of its things with the first session; they stay.
    dashboard()->close();
    auto const baseline = settled_descriptors(*core);
    ASSERT_TRUE(baseline) << "the core's descriptor count never settled";

    own_descriptor_room const room(stranger_count + 1024);
    ASSERT_TRUE(room.ok()) << "cannot raise the test's own descriptor limit: " << room.error();
    auto load = std::make_unique<stranger_load>(stranger_count, core_port);
    // They hold once the core keeps that many of their connections open: what a dashboard or a
    // venue takes is a few.
    ASSERT_TRUE(wait_until([&] { return descriptors_of(core->pid()).value_or(0) >= *baseline + strangers_held; },
                           long_wait))
        << "the core holds " << descriptors_of(core->pid()).value_or(0) << " descriptors; "
        << load->closed_by_server() << " strangers closed by the core, " << load->failed_opens()
        << " failed opens (" << load->first_failure() << ")\n"
        << last_lines(core->output(), 40);

    {
        std::string why;
        auto client = admitted_within(std::chrono::seconds(10), why);
        EXPECT_TRUE(client) << "no dashboard admitted within 10 s while the strangers hold: " << why;

        auto const port_a = a->port();
        auto const seen_operative = occurrences(core->output(), operative);
        a.reset();
        ASSERT_TRUE(core->wait_for_output("Adapter [%A%] is {-inoperative-}", long_wait))
            << last_lines(core->output(), 40);
        auto options = exchange("SimVenueA", seed, 1000);
        options.adapter.port = port_a;
        a = std::make_unique<SimulatedVenue>(options);
        EXPECT_TRUE(core->wait_for_output(operative, std::chrono::seconds(15), seen_operative + 1))
            << "venue A, back on its port, not operative again within 15 s\n"
            << last_lines(core->output(), 40);
        if (client) client->close();
    }

    load.reset();
    std::optional<std::size_t> now;
    EXPECT_TRUE(wait_until([&] { return (now = descriptors_of(core->pid())) == baseline; }, long_wait))
        << "the core holds " << (now ? std::to_string(*now) : "?") << " descriptors, " << *baseline
        << " before the strangers";

    EXPECT_TRUE(core->running()) << last_lines(core->output(), 80);
    auto const output = core->output();
    EXPECT_EQ(sanitizer_reports(output), "");
    EXPECT_NE(output.find("Open descriptors allowed: " + std::to_string(core_descriptor_limit)), std::string::npos);
    EXPECT_NE(output.find("(descriptor limit " + std::to_string(core_descriptor_limit) + ")"), std::string::npos);
    EXPECT_NE(output.find("The IPN server holds"), std::string::npos) << "the strangers never reached the cap";

    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test
