#pragma once

#include <string>

#include "tests/support/temp_dir.hpp"

namespace brisq::test {

// A throw-away self-signed certificate for 127.0.0.1 / localhost with its private key,
// made by the openssl command-line tool in a temporary folder removed with the object.
class certificate {
public:
    certificate();
    certificate(certificate const&) = delete;
    certificate& operator=(certificate const&) = delete;

    std::string const& chain_file() const { return chain_file_; }
    std::string const& key_file() const { return key_file_; }
    std::string folder() const { return dir_.str(); }

private:
    temp_dir dir_;
    std::string chain_file_;
    std::string key_file_;
};

}  // namespace brisq::test
