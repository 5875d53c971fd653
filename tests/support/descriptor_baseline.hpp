#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisq::test {

// One open descriptor of a process and what it is: its number, what it points to ("socket:[123]",
// "pipe:[9]", a path, "anon_inode:[eventpoll]") and the device and inode of the open file (a path
// names a file only until it is renamed or replaced). Every anonymous inode (an epoll, a timer, an
// event counter) is the same one, so those are told apart by their numbers alone: one closed and
// another of its kind opened under its number look the same.
struct open_descriptor {
    int fd = -1;
    std::string target;
    dev_t device = 0;
    ino_t inode = 0;
};

// Which descriptors count, by what they point to; empty counts every one.
using descriptor_filter = std::function<bool(std::string const& target)>;

// The descriptors a process (0: this one) holds open now, without the listing's own, in the order of
// their numbers; nothing when its folder cannot be read.
std::optional<std::vector<open_descriptor>> open_descriptors(pid_t pid = 0, descriptor_filter const& counts = {});

// A process's descriptors taken as a baseline once they have stayed the same for a while: a process
// still busy with an earlier connection (later still on a loaded machine) may be opening one as the
// listing is taken, which a check would then find new.
// A check fails on any descriptor open now that was not open at the baseline, whatever closed
// meanwhile: a leak cannot hide behind an unrelated descriptor that went. So the baseline is taken
// once what the process opens for good (an io context's epoll, a log file) is open, or the filter
// leaves such descriptors out; a failing check names the descriptors that are new.
class descriptor_baseline {
public:
    struct options {
        pid_t pid = 0;  // 0: this process
        // How long the descriptors must stay the same, and how long they may take to.
        std::chrono::milliseconds steady{250};
        std::chrono::milliseconds deadline{std::chrono::seconds(10)};
        descriptor_filter counts;
    };

    descriptor_baseline();
    explicit descriptor_baseline(options o);

    // Whether the descriptors stayed the same for the steady time before the deadline; when they
    // did not, the baseline is the last listing seen.
    bool settled() const { return settled_; }
    std::size_t count() const { return baseline_.size(); }
    std::vector<open_descriptor> const& descriptors() const { return baseline_; }

    // The descriptors open now that were not open at the baseline (nothing when they cannot be read).
    std::optional<std::vector<open_descriptor>> added() const;
    // None is open now that was not open at the baseline.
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
