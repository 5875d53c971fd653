/*
 * Gives the program whole-file reads and crash-safe replacement over POSIX calls. descriptor
 * closes a file on every way out, and write_all retries partial and interrupted writes.
 * replace_file writes a temporary beside the target, syncs it and renames it over the original,
 * unlinking the temporary when a step fails.
 */
#include "app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/exception.hpp"

namespace brisq::app {

namespace {

std::string const where = "brisq::app::replace_file()";

std::string system_error_text(std::string const& step, std::string const& path) {
    return step + " \"" + path + "\": " + std::strerror(errno);
}

// Closes the descriptor on every path out of a function.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now so that a failing close can be reported, and clears fd so the destructor does not
    // close it again.
    int release() {
        int const result = ::close(fd);
        fd = -1;
        return result;
    }
};

bool write_all(int fd, std::string const& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked; the loop resumes at done until all are written,
        // and an interrupted call is retried.
        auto const n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> read_file(std::string const& path) {
    descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    while (true) {
        auto const n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

void replace_file(std::string const& path, std::string const& content) {
    std::filesystem::path const target(path);
    std::string const folder = target.parent_path().empty() ? "." : target.parent_path().string();

    struct stat original {};
    // Stat comes first: a missing target throws before any temporary exists, and its mode and
    // owner are copied below.
    if (::stat(path.c_str(), &original) != 0) throw brisq::exception(system_error_text("Can't stat", path), where);

    std::string temporary = path + ".XXXXXX";
    // mkostemp rewrites the six X's in place, so it needs a writable, terminated copy; the chosen
    // name is then read back into temporary.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    descriptor file{::mkostemp(name.data(), O_CLOEXEC)};
    if (file.fd < 0) throw brisq::exception(system_error_text("Can't create a file beside", path), where);
    temporary.assign(name.data());

    auto fail = [&](std::string const& step) {
        auto const text = system_error_text(step, temporary);
        ::unlink(temporary.c_str());
        throw brisq::exception(text, where);
    };

    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    if (::fchmod(file.fd, original.st_mode & 07777) != 0) fail("Can't set the mode of");
    // Keeps the file usable by the tools that own it; only possible with the privilege.
    if (::fchown(file.fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) fail("Can't set the owner of");
    if (!write_all(file.fd, content)) fail("Can't write");
    if (::fsync(file.fd) != 0) fail("Can't flush");
    if (file.release() != 0) fail("Can't close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Can't rename");

    // The new name itself must survive a crash too.
    descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Failing to open or sync the folder is ignored, because the rename has already taken place.
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace brisq::app
