/*
 * Writes coloured, word-wrapped blocks to one stream: standard output, unless set_output installed
 * another. Each public operation holds stdout_mtx for a whole block and builds it from timestamp,
 * style and bounded_print. bounded_print wraps at 96 columns under an indent and starts a new
 * indented line at each carriage return. Colour comes from ANSI SGR codes, and every styled run
 * ends with a reset.
 */
#include "core/console.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

#include "core/clock.hpp"

namespace brisq::console {

const std::string FG_BLACK = "30", FG_RED = "31", FG_GREEN = "32", FG_YELLOW = "33", FG_BLUE = "34",
                  FG_MAGENTA = "35", FG_CYAN = "36", FG_WHITE = "37";
const std::string FG_BRIGHT_BLACK = "90", FG_BRIGHT_RED = "91", FG_BRIGHT_GREEN = "92", FG_BRIGHT_YELLOW = "93",
                  FG_BRIGHT_BLUE = "94", FG_BRIGHT_MAGENTA = "95", FG_BRIGHT_CYAN = "96", FG_BRIGHT_WHITE = "97";
const std::string BG_BLACK = "40", BG_RED = "41", BG_GREEN = "42", BG_YELLOW = "43", BG_BLUE = "44",
                  BG_MAGENTA = "45", BG_CYAN = "46", BG_WHITE = "47";
const std::string BG_BRIGHT_BLACK = "100", BG_BRIGHT_RED = "101", BG_BRIGHT_GREEN = "102", BG_BRIGHT_YELLOW = "103",
                  BG_BRIGHT_BLUE = "104", BG_BRIGHT_MAGENTA = "105", BG_BRIGHT_CYAN = "106", BG_BRIGHT_WHITE = "107";

std::mutex stdout_mtx;

namespace {
// The release in set_output and the acquire in out() let a stream installed on one thread be used
// fully formed on another.
std::atomic<std::ostream*> output{nullptr};

std::ostream& out() {
    auto* o = output.load(std::memory_order_acquire);
    return o ? *o : std::cout;
}

void line_end() {
    out() << '\n';
    // Flushes at every line end, so each line appears at once even when the stream is buffered.
    out().flush();
}

void pad(std::uint8_t indent) { out() << std::string(indent, ' '); }
}  // namespace

void set_output(std::ostream* o) { output.store(o, std::memory_order_release); }

std::string timestamp() {
    auto now = clock::now();
    auto since = now.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
    if (ms < 0) {  // times before the epoch: keep the milliseconds within the second
        secs -= std::chrono::seconds(1);
        ms += 1000;
    }
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%y %T", &tm);
    char msbuf[8];
    // Always four characters plus the terminator: 7 ms gives ".007".
    std::snprintf(msbuf, sizeof msbuf, ".%03d", static_cast<int>(ms));
    return std::string(buf, n) + msbuf;
}

void style(std::vector<std::string> const& codes) {
    auto& o = out();
    o << "\033[";
    // An empty list writes "\033[0m", the SGR reset that ends any colour.
    if (codes.empty()) {
        o << "0";
    } else {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (i) o << ';';
            o << codes[i];
        }
    }
    o << 'm';
}

void bounded_print(std::string const& text, std::uint8_t indent, std::uint8_t width,
                   std::vector<std::string> const& codes, bool continue_line) {
    auto& o = out();
    if (!continue_line) pad(indent);
    style(codes);

    // Splits on carriage returns: "a\rb" gives "a" and "b", "a\r" gives only "a", and empty text
    // gives one empty segment.
    std::vector<std::string_view> segments;
    std::string_view rest(text);
    while (true) {
        auto cr = rest.find('\r');
        if (cr == std::string_view::npos) {
            segments.push_back(rest);
            break;
        }
        segments.push_back(rest.substr(0, cr));
        rest.remove_prefix(cr + 1);
        if (rest.empty()) break;  // a trailing "\r" starts no further segment
    }

    std::size_t column = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        std::string_view seg = segments[s];
        std::size_t pos = 0;
        while (pos < seg.size()) {
            auto sp = seg.find(' ', pos);
            // Each word carries its trailing space: "ab cd" gives "ab " and then "cd".
            std::size_t end = sp == std::string_view::npos ? seg.size() : sp + 1;
            std::string_view word = seg.substr(pos, end - pos);
            auto const last = word.find_last_not_of(" \t\n\v\f\r");
            std::size_t const trimmed = last == std::string_view::npos ? 0 : last + 1;
            // A word wider than the line at column 0 is written whole on that line
            // rather than after an indent-only line.
            if (column > 0 && column + trimmed > width) {
                line_end();
                pad(indent);
                column = 0;
            }
            o << word;
            column += word.size();
            pos = end;
        }
        if (s + 1 < segments.size()) {
            // Resets before the line end, so the indent of the next line is written uncoloured;
            // the codes are applied again after it.
            style({});
            line_end();
            pad(indent);
            style(codes);
            column = 0;
        }
    }
    // The closing reset keeps the colours from running into whatever is written next.
    style({});
}

void print(std::string const& text, std::vector<std::string> const& codes, std::uint8_t indent, bool continue_line) {
    bounded_print(text, indent, 96, codes, continue_line);
}

void println(std::string const& text, std::vector<std::string> const& codes, std::uint8_t indent) {
    bounded_print(text, indent, 96, codes, false);
    line_end();
}

void println(std::string const& text, std::uint8_t indent) { println(text, {}, indent); }

void log(std::string const& text) {
    std::lock_guard lock(stdout_mtx);
    // println pads by its indent of 1, which puts one space between the timestamp and the text;
    // wrapped lines are indented by that single space too.
    print(timestamp(), {}, 0, false);
    println(text, {FG_BRIGHT_WHITE}, 1);
}

namespace {
void block_head(std::string const& title, std::string const& bg) {
    line_end();
    // The title gets a space on either side inside its coloured background, and the timestamp and
    // colon follow in the plain style.
    print(" " + title + " ", {bg, FG_BRIGHT_WHITE}, 1, false);
    out() << " " << timestamp() << ":";
    line_end();
}
}  // namespace

void error(std::string const& message, std::string const& title) {
    std::lock_guard lock(stdout_mtx);
    block_head(title, BG_RED);
    println(message, 2);
    line_end();
}

void warning(std::string const& message, std::string const& title) {
    std::lock_guard lock(stdout_mtx);
    block_head(title, BG_YELLOW);
    println(message, 2);
    line_end();
}

void error(brisq::error err, std::string const& title) {
    std::lock_guard lock(stdout_mtx);
    block_head(title, BG_RED);
    println(err.what(), {FG_BRIGHT_WHITE}, 2);
    line_end();
    // The stack trace section appears only when there are frames; for a brisq::exception it is
    // always written, even if empty.
    if (!err.where.empty()) {
        println("STACKTRACE:", 1);
        for (auto const& f : err.where) println(f, 2);
        line_end();
    }
}

namespace {
void unhandled_head(std::string const& what, std::string const& where) {
    line_end();
    print(" UNHANDLED EXCEPTION ", {BG_RED, FG_BRIGHT_WHITE}, 1, false);
    // The location is named only when one is given.
    if (!where.empty()) out() << " in " << where;
    out() << " on " << timestamp() << ":";
    line_end();
    println(what, {FG_BRIGHT_WHITE}, 2);
}
}  // namespace

void exception(brisq::exception const& e, std::string const& where) {
    std::lock_guard lock(stdout_mtx);
    unhandled_head(e.what(), where);
    if (!e.original_message.empty()) {
        line_end();
        println("ORIGINAL MESSAGE:", 1);
        println(e.original_message, 2);
    }
    line_end();
    println("STACKTRACE:", 1);
    for (auto const& f : e.where) println(f, 2);
    line_end();
}

void exception(std::runtime_error const& e, std::string const& where) {
    std::lock_guard lock(stdout_mtx);
    unhandled_head(e.what(), where);
    line_end();
}

void exception(std::exception const& e, std::string const& where) {
    std::lock_guard lock(stdout_mtx);
    unhandled_head(e.what(), where);
    line_end();
}

}  // namespace brisq::console
