#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisq::test {

// One open descriptor of a process and what it points to: "socket:[123]", "pipe:[9]", a path.
struct open_descriptor {
    int fd = -1;
    std::string target;
    bool operator==(open_descriptor const&) const = default;
};

// Which descriptors count, by what they point to; empty counts every one.
using descriptor_filter = std::function<bool(std::string const& target)>;

// The descriptors a process (0: this one) holds open now, without the listing's own; nothing
// when its folder cannot be read.
std::optional<std::vector<open_descriptor>> open_descriptors(pid_t pid = 0, descriptor_filter const& counts = {});

// A process's descriptors taken as a baseline once their count has stayed the same for a while.
// Sockets are closed some time after the peer or the session that held them is gone, later still
// on a loaded machine: a count taken at once may hold one about to close, and then a later
// "all back" check against it waits for a close that already happened, or misses a leak.
// Checks against the baseline are `<=`, since what was open then may have closed since, and a
// failing check names the descriptors open now that were not open then.
class descriptor_baseline {
public:
    struct options {
        pid_t pid = 0;  // 0: this process
        // How long the count must stay the same, and how long it may take to.
        std::chrono::milliseconds steady{250};
        std::chrono::milliseconds deadline{std::chrono::seconds(10)};
        descriptor_filter counts;
    };

    descriptor_baseline();
    explicit descriptor_baseline(options o);

    // Whether the count stayed the same for the steady time before the deadline; when it did
    // not, the baseline is the last listing seen.
    bool settled() const { return settled_; }
    std::size_t count() const { return baseline_.size(); }
    std::vector<open_descriptor> const& descriptors() const { return baseline_; }

    // How many descriptors are open now (nothing when they cannot be read).
    std::optional<std::size_t> now() const;
    // At most as many open now as in the baseline.
    bool back() const;
    // Waits up to the deadline for back().
    bool wait_back(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // What is open now against the baseline, for a failure message: the counts, then each
    // descriptor open now that was not in the baseline ("31 -> socket:[81234]").
    std::string left() const;

private:
    options options_;
    std::vector<open_descriptor> baseline_;
    bool settled_ = false;
};

}  // namespace brisq::test
