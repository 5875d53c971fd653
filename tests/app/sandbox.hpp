#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/certificate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/namespace_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace brisq::test {

// One installation of bq-core for a test: temporary folders mounted over the program's
// fixed paths (inside the test process's private namespaces), a certificate made now, and
// a stand-in `sudo` first on PATH that records its arguments instead of running anything.
class instance_sandbox {
public:
    static constexpr char const* root = "/etc/brisq-ng/";

    instance_sandbox() {
        std::filesystem::create_directories(tools_.path());
        sudo_record_ = (tools_.path() / "sudo.calls").string();
        auto const sudo = tools_.path() / "sudo";
        std::ofstream(sudo) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << sudo_record_ << "'\n";
        std::filesystem::permissions(sudo, std::filesystem::perms::owner_all);
        mounts_.push_back(std::make_unique<namespace_runner::bind_mount>(root_.str(), "/etc/brisq-ng"));
        mounts_.push_back(
            std::make_unique<namespace_runner::bind_mount>(certificate_.folder(), "/etc/letsencrypt/live/brisq"));
        mounts_.push_back(std::make_unique<namespace_runner::bind_mount>(logs_.str(), "/var/log/brisq"));
    }

    // The marker and main configuration file, as given (any text).
    void write_main(std::string const& text) { write(std::string(root) + "configuration.json", text); }

    std::string instance_folder(std::string const& id) const { return std::string(root) + id + "/"; }
    void write_instance(std::string const& id, std::string const& text) {
        std::filesystem::create_directories(instance_folder(id));
        write(instance_folder(id) + "configuration.json", text);
    }

    void write(std::string const& file, std::string const& text) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    // Every call of the stand-in sudo so far, one line of arguments each.
    std::vector<std::string> sudo_calls() const {
        std::vector<std::string> lines;
        std::ifstream in(sudo_record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // With a descriptor limit the program runs under it, soft and hard (it cannot raise it);
    // without one it has the test's own limits.
    std::unique_ptr<child_process> start(std::vector<std::string> const& arguments,
                                         std::optional<std::size_t> descriptor_limit = std::nullopt) {
        std::string path = tools_.str();
        if (char const* p = std::getenv("PATH")) path += std::string(":") + p;
        return std::make_unique<child_process>(BQ_CORE_BINARY, arguments,
                                               std::map<std::string, std::string>{{"PATH", path}, {"TERM", "dumb"}},
                                               descriptor_limit);
    }

private:
    temp_dir root_;
    temp_dir logs_;
    temp_dir tools_;
    certificate certificate_;
    std::string sudo_record_;
    std::vector<std::unique_ptr<namespace_runner::bind_mount>> mounts_;
};

#define BQ_REQUIRE_NAMESPACES()                                                                    \
    do {                                                                                           \
        if (!::brisq::test::namespace_runner::entered())                                           \
            GTEST_SKIP() << "private namespaces unavailable, not touching the real /etc: "         \
                         << ::brisq::test::namespace_runner::failure();                            \
    } while (false)

}  // namespace brisq::test
