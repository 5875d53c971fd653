#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Texts that leave the process must be valid UTF-8: a browser closes a WebSocket whose text frame
// holds anything else, and bytes stored before they were checked (or taken from a binary frame)
// would otherwise lock every dashboard out at each connect.
namespace brisq::utf8 {

// Where the first byte that is not part of a well-formed sequence stands; text.size() when the
// whole text is well formed.
std::size_t first_invalid(std::string_view text) noexcept;

inline bool valid(std::string_view text) noexcept { return first_invalid(text) == text.size(); }

// The text with each maximal ill-formed subsequence replaced by U+FFFD, as browsers decode it.
std::string repaired(std::string_view text);

// A shared text as it may be sent: itself when it is valid, so that a text shared by many
// receivers is copied only when it must be, else a repaired copy.
std::shared_ptr<std::string const> repaired(std::shared_ptr<std::string const> text);

// Repairs `text` in place; true when anything was replaced.
bool repair(std::string& text);

}  // namespace brisq::utf8
