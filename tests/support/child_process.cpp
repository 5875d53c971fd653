/*
 * Runs a program as a child process whose standard output and error share one pipe, while a reader
 * thread appends whatever arrives to a shared text under a mutex. The constructor builds the
 * argument and environment arrays, spawns the child with posix_spawn (or with fork and exec when a
 * descriptor limit is asked for), then starts the reader. reap collects the exit status once and
 * caches it. The destructor kills a child still running, reaps it, stops the reader through a
 * second pipe, and only then closes the descriptors.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/wait.hpp"

extern char** environ;

namespace brisq::test {

struct child_process::impl {
    pid_t pid = -1;
    int read_fd = -1;
    // A byte written to the write end wakes the reader's poll and ends it, even while some process
    // still holds the output pipe open.
    int stop_fds[2] = {-1, -1};
    // Set by the reader thread when it leaves its loop, and read from the test's thread by
    // wait_exit.
    std::atomic<bool> reader_done{false};
    // Empty until reap has collected the child; once it is set, reap returns at once and
    // send_signal sends nothing.
    std::optional<int> status;
    // Guards `output` between the reader thread and output(); the other fields are not under it.
    mutable std::mutex mutex;
    std::string output;
    std::thread reader;

    // Until end of output, or until told to stop (a grandchild may keep the output open).
    void read_all() {
        char buffer[4096];
        while (true) {
            pollfd fds[2] = {{read_fd, POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
            // Blocks with no timeout on both pipes; any poll failure other than EINTR ends the
            // reader.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A stop request wins over pending output, so data still in the pipe at that moment is
            // not read.
            if (fds[1].revents) break;
            auto const n = ::read(read_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Zero means every writer has closed the pipe, the child and any process that
            // inherited it alike; a read error also ends the loop.
            if (n <= 0) break;
            std::lock_guard lock(mutex);
            output.append(buffer, static_cast<std::size_t>(n));
        }
        reader_done = true;
    }

    void stop_reader() {
        // The thread is not joinable when it was already joined by an earlier call, so wait_exit
        // and the destructor may both call this.
        if (!reader.joinable()) return;
        char const byte = 0;
        // Only the byte's arrival matters; its value is never read.
        [[maybe_unused]] auto const n = ::write(stop_fds[1], &byte, 1);
        reader.join();
    }

    bool reap(bool block) {
        if (status) return true;
        int raw = 0;
        // With WNOHANG a child still running gives 0, which, like an error, leaves status empty
        // and returns false.
        pid_t const r = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
        if (r != pid) return false;
        // For example, a child killed by SIGKILL (9) is recorded as 137.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }
};

namespace {

// Output and error into `out`, input from /dev/null, no other descriptor of the test's (a venue's
// listener would stay open in the child and hold its port), default signal dispositions and an
// empty mask. Returns the child's pid or throws.
pid_t spawn(std::string const& program, char* const* argv, char* const* envp, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Actions run in the order added, so `out` is already on 1 and 2 and /dev/null on 0 before
    // every descriptor from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal goes back to its default action and none is blocked, whatever the test set for
    // itself.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int const rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

// As spawn(), and the descriptor limit set soft and hard. posix_spawn cannot set a resource
// limit: fork, set it in the child and exec there.
pid_t spawn_with_descriptor_limit(std::string const& program, char* const* argv, char* const* envp, int out,
                                  std::size_t limit) {
    // Carries the child's errno back when it fails before the exec. O_CLOEXEC makes a successful
    // exec close the write end, which the parent then reads as end of file.
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Everything the child uses is prepared before the fork, so the child does no allocation.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigset_t none;
    sigemptyset(&none);
    ::rlimit const descriptors{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    char const* const path = program.c_str();
    pid_t const pid = ::fork();
    if (pid < 0) {
        int const e = errno;
        ::close(errors[0]);
        ::close(errors[1]);
        throw std::runtime_error("cannot start " + program + ": fork: " + std::strerror(e));
    }
    if (pid == 0) {
        // The test has other threads: only async-signal-safe calls until the exec.
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &default_action, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int const null = ::open("/dev/null", O_RDONLY);
        // The && chain stops at the first failing call and leaves that call's errno for the report
        // below.
        bool const ready = null >= 0 && ::dup2(null, 0) == 0 && ::dup2(out, 1) == 1 && ::dup2(out, 2) == 2 &&
                           ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
        // Closed only when it did not itself land on 0, 1 or 2.
        if (null > 2) ::close(null);
        // Closed by the exec, the pipe of errors with them.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // execve returns only on failure, so reaching the write below means errno comes from
        // execve or from the failed setup.
        if (ready) ::execve(path, argv, envp);
        int const e = errno;
        [[maybe_unused]] auto const n = ::write(errors[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(errors[1]);
    // Blocks until the child either execs, which closes the write end (n == 0), or writes its
    // errno.
    int child_errno = 0;
    ssize_t n;
    do n = ::read(errors[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(errors[0]);
    if (n > 0) {  // the exec was not reached: the pipe is closed by the exec otherwise
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + program + " with " + std::to_string(limit) +
                                 " descriptors: " + std::strerror(child_errno));
    }
    return pid;
}

}  // namespace

// The search resumes after each match, so matches do not overlap: "aa" occurs once in "aaa".
std::size_t occurrences(std::string const& haystack, std::string const& text) {
    // An empty text would match at every position, so it counts as zero.
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (auto pos = haystack.find(text); pos != std::string::npos; pos = haystack.find(text, pos + text.size())) ++n;
    return n;
}

std::string sanitizer_reports(std::string const& output) {
    static char const* const openings[] = {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                                           "ERROR: LeakSanitizer:", ": runtime error: "};
    // Enough to show several whole reports; a program that reports without end is cut short.
    constexpr std::size_t most = 64 * 1024;
    std::string reports;
    bool inside = false;
    std::size_t from = 0;
    // Stops once 64 KiB are gathered, but the line that crosses the limit is still appended whole.
    while (from < output.size() && reports.size() < most) {
        auto end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        std::string_view const line(output.data() + from, end - from);
        // Past the line break; after the last line this goes beyond the end and ends the loop.
        from = end + 1;
        // A report opens at a line containing any opening and runs through the line that starts
        // with "SUMMARY: "; lines between reports are dropped.
        if (!inside)
            for (auto const* opening : openings)
                if (line.find(opening) != std::string_view::npos) inside = true;
        if (!inside) continue;
        reports.append(line).append("\n");
        if (line.rfind("SUMMARY: ", 0) == 0) inside = false;
    }
    return reports;
}

// For "a\nb\nc\n" with count 2, at goes 6, 5, 3, 1, giving "b\nc\n". Count 0 gives an empty
// string, and count 5 returns the whole text.
std::string last_lines(std::string const& text, std::size_t count) {
    std::size_t at = text.size();
    // A final line break ends the last line; it does not start an empty one.
    if (at > 0 && text[at - 1] == '\n') --at;
    while (count > 0 && at > 0) {
        auto const previous = text.rfind('\n', at - 1);
        // Fewer lines than asked for: the whole text.
        if (previous == std::string::npos) return text;
        at = previous;
        --count;
    }
    // count is still above zero only when at reached 0, as for an empty text or a lone "\n".
    return count > 0 ? text : text.substr(at + 1);
}

child_process::child_process(std::string const& program, std::vector<std::string> const& arguments,
                             std::map<std::string, std::string> const& environment,
                             std::optional<std::size_t> descriptor_limit)
    : impl_(std::make_unique<impl>()) {
    // Starts from the test's environment, splitting each entry at its first '=' and dropping
    // entries without one. `environment` then overrides by name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string const entry(*e);
        auto const eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto const& [key, value] : environment) merged[key] = value;
    std::vector<std::string> env_texts;
    for (auto const& [key, value] : merged) env_texts.push_back(key + "=" + value);

    // argv[0] is the program path itself.
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both ends from surviving the exec; the child's copies on 1 and 2 are made by
    // dup2, which clears that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    try {
        impl_->pid = descriptor_limit
                         ? spawn_with_descriptor_limit(program, argv.data(), envp.data(), fds[1], *descriptor_limit)
                         : spawn(program, argv.data(), envp.data(), fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    impl_->read_fd = fds[0];
    if (::pipe2(impl_->stop_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // The thread captures this; stop_reader joins it before impl_ is destroyed.
    impl_->reader = std::thread([this] { impl_->read_all(); });
}

child_process::~child_process() {
    // A nonblocking reap first; only a child still running is killed and then waited for, so it
    // leaves no zombie.
    if (!impl_->reap(false)) {
        ::kill(impl_->pid, SIGKILL);
        impl_->reap(true);
    }
    // The stop pipe lets the join finish even when a grandchild still holds the output pipe.
    impl_->stop_reader();
    for (int fd : {impl_->read_fd, impl_->stop_fds[0], impl_->stop_fds[1]})
        if (fd >= 0) ::close(fd);
}

pid_t child_process::pid() const { return impl_->pid; }

std::string child_process::output() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->output;
}

bool child_process::wait_for_output(std::string const& text, std::chrono::milliseconds deadline,
                                    std::size_t count) const {
    // Copies and rescans the whole output on every poll.
    return wait_until([&] { return occurrences(output(), text) >= count; }, deadline);
}

std::optional<int> child_process::wait_exit(std::chrono::milliseconds deadline) {
    // At the deadline this returns nothing and leaves the child and the reader as they are.
    if (!wait_until([&] { return impl_->reap(false); }, deadline)) return std::nullopt;
    // The rest of the output is in the pipe already, unless a grandchild still holds it.
    wait_until([&] { return impl_->reader_done.load(); }, std::chrono::seconds(5));
    // After the join the reader thread has ended, so output() stays as it is from then on.
    impl_->stop_reader();
    return impl_->status;
}

// Also records the status of a child that has ended, which wait_exit then returns.
bool child_process::running() { return !impl_->reap(false); }

void child_process::send_signal(int signal) {
    // Once the child is reaped, its pid is not signalled.
    if (!impl_->status) ::kill(impl_->pid, signal);
}

}  // namespace brisq::test
