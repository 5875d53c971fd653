/*
 * Lists a process's open descriptors from its /proc fd folder, each with its link text and the
 * device and inode of the open file. A baseline is taken by listing again and again until one
 * listing stays unchanged for the steady time. Later checks list afresh and drop every entry that
 * matches one in the baseline, so what remains is new; back, wait_back and left are built on that
 * difference. Entries match on number, device and inode, plus link text unless both texts are
 * paths.
 */
#include "tests/support/descriptor_baseline.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tests/support/wait.hpp"

namespace brisq::test {

namespace {

// Pid 0 reads /proc/self/fd, which resolves to whichever process opens it.
std::string folder_of(pid_t pid) { return pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd"; }

// A path is only the name the file had when it was opened (renamed, deleted: another text), so a
// file is told by its device and inode alone.
bool same(open_descriptor const& a, open_descriptor const& b) {
    // Two paths are not compared as text, since a renamed file keeps its inode. Sockets, pipes and
    // anonymous inodes must also match by text, so "anon_inode:[eventpoll]" and
    // "anon_inode:[timerfd]" under one number differ.
    bool const paths = a.target.starts_with('/') && b.target.starts_with('/');
    return a.fd == b.fd && a.device == b.device && a.inode == b.inode && (paths || a.target == b.target);
}

// std::equal with both ranges first requires equal sizes, then compares pairwise; that works
// because open_descriptors sorts both listings by number.
bool same(std::vector<open_descriptor> const& a, std::vector<open_descriptor> const& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) { return same(x, y); });
}

}  // namespace

std::optional<std::vector<open_descriptor>> open_descriptors(pid_t pid, descriptor_filter const& counts) {
    DIR* dir = ::opendir(folder_of(pid).c_str());
    if (!dir) return std::nullopt;
    // When this process is listed, opendir holds a descriptor on the folder itself, which would
    // appear in every listing under a different number; for another pid, -1 skips nothing.
    int const own = pid == 0 ? ::dirfd(dir) : -1;
    std::vector<open_descriptor> out;
    while (auto const* entry = ::readdir(dir)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.') continue;
        int const fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char buffer[512];
        // readlinkat writes no terminating null; n is the length that is used below.
        auto const n = ::readlinkat(::dirfd(dir), entry->d_name, buffer, sizeof buffer);
        // Followed, the link is the open file itself, whatever its name has become.
        struct stat st {};
        // fstatat with flags 0 follows the link, so st describes the open file rather than the
        // link.
        if (n < 0 || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;  // closed since the listing
        std::string target(buffer, static_cast<std::size_t>(n));
        // An empty filter keeps every entry; otherwise the filter judges the link text.
        if (counts && !counts(target)) continue;
        out.push_back({fd, std::move(target), st.st_dev, st.st_ino});
    }
    ::closedir(dir);
    // readdir gives no set order, and same() compares position by position.
    std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.fd < b.fd; });
    return out;
}

descriptor_baseline::descriptor_baseline() : descriptor_baseline(options{}) {}

// Every 2 ms a new listing is compared with the last one. Any change restarts the steady timer.
// With steady at 250 ms, listings at 0, 2 … 250 ms that are all alike settle at 250 ms; a change
// at 100 ms moves that to 350 ms.
descriptor_baseline::descriptor_baseline(options o) : options_(std::move(o)) {
    auto const end = std::chrono::steady_clock::now() + options_.deadline;
    // The listing seen last and since when; none while the folder cannot be read.
    std::optional<std::vector<open_descriptor>> last;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        auto const now = std::chrono::steady_clock::now();
        auto listed = open_descriptors(options_.pid, options_.counts);
        // An unreadable folder never counts as steady, and it also clears last, so the next
        // readable listing starts a new wait.
        if (!listed || !last || !same(*listed, *last)) {
            last = std::move(listed);
            since = now;
        } else if (now - since >= options_.steady) {
            baseline_ = std::move(*listed);
            settled_ = true;
            return;
        }
        // The deadline is checked after the steady test, so a listing taken at the deadline can
        // still settle.
        if (now >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Unsettled: the baseline is the last listing, or empty if that one could not be read;
    // settled_ stays false.
    baseline_ = last.value_or(std::vector<open_descriptor>{});
}

std::optional<std::vector<open_descriptor>> descriptor_baseline::added() const {
    auto now = open_descriptors(options_.pid, options_.counts);
    if (!now) return std::nullopt;
    // Keeps only entries with no match in the baseline; baseline entries that have since closed
    // have no effect.
    std::erase_if(*now, [&](open_descriptor const& d) {
        return std::any_of(baseline_.begin(), baseline_.end(), [&](auto const& b) { return same(b, d); });
    });
    return now;
}

bool descriptor_baseline::back() const {
    auto const a = added();
    // An unreadable folder counts as not back.
    return a && a->empty();
}

bool descriptor_baseline::wait_back(std::chrono::milliseconds deadline) const {
    // Gives whatever wait_until reports for back() within the deadline.
    return wait_until([&] { return back(); }, deadline);
}

std::string descriptor_baseline::left() const {
    auto const now = open_descriptors(options_.pid, options_.counts);
    auto const extra = added();
    // The count and the difference come from two separate listings; if either cannot be read, the
    // message names the folder instead.
    if (!now || !extra) return "the descriptors cannot be read (" + folder_of(options_.pid) + ")";
    // For example "12 descriptors open, 10 at the baseline; new since:" followed by one line per
    // new entry, such as "31 -> socket:[81234]".
    std::string out = std::to_string(now->size()) + " descriptors open, " + std::to_string(count()) +
                      (settled_ ? " at the baseline" : " at a baseline that never settled");
    std::string listed;
    for (auto const& d : *extra) listed += "\n  " + std::to_string(d.fd) + " -> " + d.target;
    return out + (listed.empty() ? "; none new" : "; new since:" + listed);
}

}  // namespace brisq::test
