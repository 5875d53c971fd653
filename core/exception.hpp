#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace brisq {

// The program's own failure. Catching layers append their qualified name to `where`.
class exception : public std::runtime_error {
public:
    std::vector<std::string> where;
    std::string original_message;

    exception(std::string const& message, std::string const& where_)
        : std::runtime_error(message) {
        if (!where_.empty()) where.push_back(where_);
    }
    exception(std::string const& message, std::string const& original, std::string const& where_)
        : std::runtime_error(message), original_message(original) {
        if (!where_.empty()) where.push_back(where_);
    }
};

// Built only to be printed by console::error, never thrown.
class error : public std::logic_error {
public:
    std::vector<std::string> where;

    error(std::string const& message, std::string const& where_)
        : std::logic_error(message), where{where_} {}
};

}  // namespace brisq
