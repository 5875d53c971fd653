/*
 * Reads and raises the process's open-descriptor limit through getrlimit and setrlimit, and counts
 * open descriptors from the /proc/self/fd listing.
 */
#include "core/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

namespace brisq::descriptors {

namespace {

std::optional<std::size_t> figure(rlim_t value) {
    // An unlimited limit gives nothing, the same as a failed read.
    if (value == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(value);
}

}  // namespace

std::optional<std::size_t> limit() {
    ::rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
    return figure(r.rlim_cur);
}

std::optional<std::size_t> raise_limit() {
    ::rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
    if (r.rlim_cur != r.rlim_max) {
        ::rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return figure(r.rlim_cur);
}

std::optional<std::size_t> open_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::size_t n = 0;
    while (auto const* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    // opendir holds one descriptor that appears in its own listing; with 0, 1 and 2 open, four
    // entries give 3.
    return n > 0 ? n - 1 : 0;  // the listing's own descriptor
}

}  // namespace brisq::descriptors
