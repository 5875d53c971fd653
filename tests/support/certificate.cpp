/*
 * Makes the test certificate by running the openssl command-line tool as a child process, with no
 * shell and with its output and error discarded. A failed run becomes an exception. The key and
 * chain paths point into the object's temporary folder and are fixed before the tool runs.
 */
#include "tests/support/certificate.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace brisq::test {

namespace {

// Runs a program with its arguments, no shell in between; its output goes to /dev/null.
int run_quietly(std::vector<std::string> args) {
    // The pointers come from `args`, which is taken by value so that data() gives writable
    // buffers; the null entry ends the list, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH. A nonzero rc means the child never started, which
    // is reported as -1, the same as a child that did not exit normally.
    int const rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // Retried on EINTR so that a signal arriving during the wait does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

certificate::certificate()
    : chain_file_((dir_.path() / "fullchain.pem").string()), key_file_((dir_.path() / "privkey.pem").string()) {
    int const rc = run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key_file_, "-out",
                                chain_file_});
    // Any nonzero result throws, including -1 for a start that failed.
    if (rc != 0) throw std::runtime_error("openssl could not make a test certificate (exit " + std::to_string(rc) + ")");
}

}  // namespace brisq::test
