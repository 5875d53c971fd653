#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "messaging/raw_event.hpp"

namespace brisq::messaging {

// Long texts made over and over (a history list announced at every change, and its frame for
// the dashboards) take the memory of earlier ones. Fresh memory of hundreds of MB, faulted in
// for every text and handed back after it, slowed every other thread of the process ten times
// over while it happened: a year's change cycle went from 1 ms to 10-25 ms while lists were made.
//
// The pool keeps a few spare strings, each at least `smallest` long, the newest ones up to
// `most_spares` and `most_spare_bytes`; a spare nobody took for `idle_release` is freed, so memory
// that a quiet robot no longer needs goes back. Any thread.
namespace text_pool {

constexpr std::size_t smallest = std::size_t{1} << 20;
constexpr std::size_t most_spares = 16;
constexpr std::size_t most_spare_bytes = std::size_t{1} << 30;
constexpr auto idle_release = std::chrono::seconds(30);

// An empty string with room for at least `size` bytes: a spare that fits, or a fresh one with some
// room to grow, since a list grows a little with every change.
std::string take(std::size_t size);
// Keeps the string's memory for a later text (a short one is simply freed).
void give(std::string&& text);
// Frees the spares nobody took for `idle`.
void release_idle(std::chrono::steady_clock::duration idle = idle_release);
// The spares held and their bytes, for measurements.
std::size_t spares();
std::size_t spare_bytes();

}  // namespace text_pool

// A record whose payload goes back to the pool when its last holder lets it go.
std::shared_ptr<raw_event> pooled_record();

// The record's frame (as `raw_event::dump(sender)`), in pooled memory when long, shared read-only.
std::shared_ptr<std::string const> pooled_frame(raw_event const& record, std::string const& sender);

}  // namespace brisq::messaging
