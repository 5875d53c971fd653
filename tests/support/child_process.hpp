#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisq::test {

// A program run as a child of the test, its standard output and error gathered into one
// text as they arrive; its input is /dev/null, and it has no other descriptor of the test's.
// The destructor kills a child still running and reaps it.
class child_process {
public:
    // `environment` entries replace or add to the test's own environment. A descriptor limit
    // becomes the child's soft and hard RLIMIT_NOFILE before it runs the program, so that
    // the program cannot raise it; without one the child keeps the test's limits.
    child_process(std::string const& program, std::vector<std::string> const& arguments,
                  std::map<std::string, std::string> const& environment = {},
                  std::optional<std::size_t> descriptor_limit = std::nullopt);
    ~child_process();
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    pid_t pid() const;
    // Everything written so far.
    std::string output() const;
    // Waits (with a deadline) until the output holds the text `count` times.
    bool wait_for_output(std::string const& text, std::chrono::milliseconds deadline = std::chrono::seconds(20),
                         std::size_t count = 1) const;
    // The exit code, or 128 + the signal number for a child ended by a signal; nothing when
    // it is still running at the deadline. Once it has ended, all of its output is in.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    bool running();
    void send_signal(int signal);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// How many times `text` occurs in `haystack`.
std::size_t occurrences(std::string const& haystack, std::string const& text);

// The sanitizer reports (ThreadSanitizer, AddressSanitizer, LeakSanitizer, UndefinedBehavior-
// Sanitizer) in a program's output, each from its first line to its summary line; empty when
// there is none.
std::string sanitizer_reports(std::string const& output);

// The last `count` lines of a text, whole.
std::string last_lines(std::string const& text, std::size_t count);

}  // namespace brisq::test
