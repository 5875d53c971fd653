#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/child_process.hpp"

namespace brisq::test {

// A second program holding the database file (tests/cloud/holder): one long read transaction,
// short repeated ones, or the write lock, until released. The destructor releases it.
class db_holder {
public:
    enum class mode { long_read, short_reads, write_lock };

    db_holder(std::string const& db_file, mode m)
        : mode_(m), release_file_(db_file + ".release." + std::to_string(next_id()++)),
          child_(BQ_DB_HOLDER, {db_file, name(m), release_file_}) {}
    ~db_holder() { release(); }
    db_holder(db_holder const&) = delete;
    db_holder& operator=(db_holder const&) = delete;

    // Once the transaction (or for short reads, the first one) is in place.
    bool holding() const {
        return child_.wait_for_output(mode_ == mode::short_reads ? "read\n" : "holding\n");
    }
    // Short read transactions finished so far.
    std::size_t reads() const { return occurrences(child_.output(), "read\n"); }
    // Waits until `n` more short reads have finished.
    bool more_reads(std::size_t n) const {
        return child_.wait_for_output("read\n", std::chrono::seconds(20), reads() + n);
    }
    std::string output() const { return child_.output(); }

    // Ends the hold; true when the holder ended cleanly, having held (and read) all along.
    bool release() {
        if (!released_) {
            std::ofstream(release_file_) << "go";
            released_ = true;
            exit_code_ = child_.wait_exit(std::chrono::seconds(30)).value_or(-1);
        }
        return exit_code_ == 0;
    }

private:
    static std::atomic<int>& next_id() {
        static std::atomic<int> id{0};
        return id;
    }
    static std::string name(mode m) {
        switch (m) {
            case mode::long_read: return "read";
            case mode::short_reads: return "reads";
            case mode::write_lock: return "write";
        }
        return "";
    }

    mode mode_;
    std::string release_file_;
    mutable child_process child_;
    bool released_ = false;
    int exit_code_ = -1;
};

}  // namespace brisq::test
