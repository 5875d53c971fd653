/*
 * Moves the test process into private mount and network namespaces and brings up loopback there;
 * enter() records the cause of any failure. A bind_mount works only after that. When its target is
 * missing, the target is created inside an overlay of the nearest existing ancestor, whose
 * writable layer lives on a tmpfs in a scratch folder. Overlays are kept in a map for each folder
 * and are undone when the process exits.
 */
#include "tests/support/namespace_runner.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace brisq::test {

namespace {

namespace fs = std::filesystem;

// failure_ starts with an explanation, so failure() called before enter() still says something.
bool entered_ = false;
std::string failure_ = "the namespace runner was not asked to enter the namespaces";

// Overlays made so far, by the folder they cover, with the scratch folder of each. They
// stay for the process's life; at exit they are undone so that the scratch folders, which
// are real folders of the temporary directory, can go too.
std::mutex overlays_mutex;
// Destroyed at static teardown: each overlay is unmounted, then its tmpfs, then the emptied
// scratch folder is removed.
struct overlay_list {
    std::map<std::string, std::string> by_folder;
    ~overlay_list() {
        for (auto const& [folder, scratch] : by_folder) {
            ::umount2(folder.c_str(), MNT_DETACH);
            ::umount2(scratch.c_str(), MNT_DETACH);
            ::rmdir(scratch.c_str());
        }
    }
} overlays;

std::string errno_text(std::string const& what) { return what + ": " + std::strerror(errno); }

bool loopback_up() {
    // The socket serves only as a handle for the interface ioctls, and it is closed whatever the
    // outcome.
    int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    // The request is zeroed and at most IFNAMSIZ-1 bytes are copied, so the name stays terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // The current flags are read, UP and RUNNING are added, and they are written back, so the
        // other flags are kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return ok;
}

// Makes `folder` writable in this namespace only: a tmpfs holds the overlay's upper layer.
void overlay(std::string const& folder) {
    std::lock_guard lock(overlays_mutex);
    // A folder is overlaid once; later calls for it return at once.
    if (overlays.by_folder.count(folder)) return;
    std::string scratch = (fs::temp_directory_path() / "bqns-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) throw std::runtime_error(errno_text("mkdtemp"));
    // The tmpfs keeps the upper and work layers in memory rather than in the real temporary
    // folder. On failure the empty scratch folder is removed.
    if (::mount("bq-scratch", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        auto const text = errno_text("mount tmpfs on " + scratch);
        ::rmdir(scratch.c_str());
        throw std::runtime_error(text);
    }
    fs::create_directory(scratch + "/upper");
    fs::create_directory(scratch + "/work");
    // The folder is both the lower layer and the mount point. For "/etc" this gives
    // lowerdir=/etc,upperdir=<scratch>/upper,workdir=<scratch>/work, and writes go to the upper
    // layer.
    std::string const options = "lowerdir=" + folder + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    if (::mount("bq-overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) {
        auto const text = errno_text("mount overlay on " + folder);
        ::umount2(scratch.c_str(), MNT_DETACH);
        ::rmdir(scratch.c_str());
        throw std::runtime_error(text);
    }
    // The folder is recorded only after both mounts succeed, so the teardown never meets a
    // half-made overlay.
    overlays.by_folder[folder] = scratch;
}

void make_mount_point(fs::path const& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) return;
    auto ancestor = target.parent_path();
    while (!fs::exists(ancestor, ec)) ancestor = ancestor.parent_path();
    overlay(ancestor.string());
    fs::create_directories(target);
}

}  // namespace

bool namespace_runner::enter() {
    // Once entered, later calls return true without unsharing again.
    if (entered_) return true;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        failure_ = errno_text("unshare(CLONE_NEWNS | CLONE_NEWNET) failed (root or CAP_SYS_ADMIN is needed)");
        return false;
    }
    // Nothing mounted from here on may reach the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure_ = errno_text("making the mounts private failed");
        return false;
    }
    if (!loopback_up()) {
        failure_ = errno_text("bringing up the loopback interface failed");
        return false;
    }
    // entered_ is set only after all three steps succeed, and then failure_ is cleared.
    entered_ = true;
    failure_.clear();
    return true;
}

bool namespace_runner::entered() { return entered_; }

std::string const& namespace_runner::failure() { return failure_; }

namespace_runner::bind_mount::bind_mount(std::string source, std::string target) : target_(std::move(target)) {
    if (!entered_) throw std::runtime_error("not inside the private namespaces: " + failure_);
    make_mount_point(target_);
    if (::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(errno_text("bind mount of " + source + " on " + target_));
}

// A detached unmount takes the mount out of view even while it is busy; errors are ignored.
namespace_runner::bind_mount::~bind_mount() { ::umount2(target_.c_str(), MNT_DETACH); }

}  // namespace brisq::test
