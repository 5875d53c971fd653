#include "tests/support/descriptor_baseline.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tests/support/wait.hpp"

namespace brisq::test {

namespace {

std::string folder_of(pid_t pid) { return pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd"; }

// Walks the folder, calling `each(fd, target)` for every descriptor but the listing's own; a
// target is read only when `with_targets`. False when the folder cannot be read.
template <class Each>
bool walk(pid_t pid, bool with_targets, Each&& each) {
    DIR* dir = ::opendir(folder_of(pid).c_str());
    if (!dir) return false;
    int const own = pid == 0 ? ::dirfd(dir) : -1;
    while (auto const* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int const fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        std::string target;
        if (with_targets) {
            char buffer[512];
            auto const n = ::readlinkat(::dirfd(dir), entry->d_name, buffer, sizeof buffer);
            if (n < 0) continue;  // closed since the listing
            target.assign(buffer, static_cast<std::size_t>(n));
        }
        each(fd, std::move(target));
    }
    ::closedir(dir);
    return true;
}

std::optional<std::size_t> count_of(pid_t pid, descriptor_filter const& counts) {
    std::size_t n = 0;
    if (!walk(pid, static_cast<bool>(counts), [&](int, std::string const& target) {
            if (!counts || counts(target)) ++n;
        }))
        return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::vector<open_descriptor>> open_descriptors(pid_t pid, descriptor_filter const& counts) {
    std::vector<open_descriptor> out;
    if (!walk(pid, true, [&](int fd, std::string target) {
            if (!counts || counts(target)) out.push_back({fd, std::move(target)});
        }))
        return std::nullopt;
    std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.fd < b.fd; });
    return out;
}

descriptor_baseline::descriptor_baseline() : descriptor_baseline(options{}) {}

descriptor_baseline::descriptor_baseline(options o) : options_(std::move(o)) {
    auto const end = std::chrono::steady_clock::now() + options_.deadline;
    // The count seen last and since when; none while the folder cannot be read.
    std::optional<std::size_t> last;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        auto const now = std::chrono::steady_clock::now();
        auto const n = count_of(options_.pid, options_.counts);
        if (!n || !last || *n != *last) {
            last = n;
            since = now;
        } else if (now - since >= options_.steady) {
            // The listing itself, checked against the count that held still.
            auto listed = open_descriptors(options_.pid, options_.counts);
            if (listed && listed->size() == *n) {
                baseline_ = std::move(*listed);
                settled_ = true;
                return;
            }
            last.reset();
        }
        if (now >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    baseline_ = open_descriptors(options_.pid, options_.counts).value_or(std::vector<open_descriptor>{});
}

std::optional<std::size_t> descriptor_baseline::now() const { return count_of(options_.pid, options_.counts); }

bool descriptor_baseline::back() const {
    auto const n = now();
    return n && *n <= count();
}

bool descriptor_baseline::wait_back(std::chrono::milliseconds deadline) const {
    return wait_until([&] { return back(); }, deadline);
}

std::string descriptor_baseline::left() const {
    auto const now = open_descriptors(options_.pid, options_.counts);
    if (!now) return "the descriptors cannot be read (" + folder_of(options_.pid) + ")";
    std::string out = std::to_string(now->size()) + " descriptors open, " + std::to_string(count()) +
                      (settled_ ? " at the baseline" : " at a baseline that never settled");
    std::string extra;
    for (auto const& d : *now)
        if (std::find(baseline_.begin(), baseline_.end(), d) == baseline_.end())
            extra += "\n  " + std::to_string(d.fd) + " -> " + d.target;
    return out + (extra.empty() ? "; none new" : "; new since:" + extra);
}

}  // namespace brisq::test
