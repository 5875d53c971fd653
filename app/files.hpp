#pragma once

#include <optional>
#include <string>

namespace brisq::app {

// The whole file as bytes; nothing when it cannot be opened or read (a folder cannot).
std::optional<std::string> read_file(std::string const& path);

// Replaces the file's contents so that a reader sees either the old or the new file, never
// a part: the text goes to a new file in the same folder with the original's mode (and
// owner, where allowed), is flushed to disk and then takes the original's name.
// Throws brisq::exception when any step fails; the original is then left as it was.
void replace_file(std::string const& path, std::string const& content);

}  // namespace brisq::app
