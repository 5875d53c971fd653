#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <optional>
#include <set>
#include <string>

#include "statistics/list_text.hpp"

namespace brisq::test {
namespace {

using statistics::list_text;

// Records held under slots 1..n, each rendered as its slot number; counts the renders.
struct held {
    std::set<std::uint64_t> slots;
    int renders = 0;
    list_text::render render() {
        return [this](std::uint64_t slot) -> std::optional<std::string> {
            ++renders;
            if (!slots.count(slot)) return std::nullopt;
            return std::to_string(slot);
        };
    }
    list_text::slots every() {
        return [this](auto const& visit) {
            for (auto const s : slots)
                if (!visit(s)) return;
        };
    }
};

constexpr list_text::format json{"[", ",", "", "]"};

TEST(ListText, ABoundListShowsOnlyItsFirstRecordsWhateverChangedBeforeItsFirstText) {
    held h{{1, 2, 3, 4, 5}};
    list_text list(json, 3);
    h.slots.insert(6);
    list.changed(6);  // a new record before the list was ever asked for
    EXPECT_EQ(list.text(h.render(), h.every()), "[1,2,3]");
    list.changed(2);
    list.changed(7);  // past the last shown
    h.slots.insert(7);
    h.renders = 0;
    EXPECT_EQ(list.text(h.render(), h.every()), "[1,2,3]");
    EXPECT_EQ(h.renders, 1) << "a changed part is rendered once";
    h.slots.erase(1);
    list.changed(1);
    EXPECT_EQ(list.text(h.render(), h.every()), "[2,3,4]");
}

// Records by slot with a version each; the whole text is rendered from them directly.
struct versioned {
    std::map<std::uint64_t, int> records;
    list_text::render render() {
        return [this](std::uint64_t slot) -> std::optional<std::string> {
            auto const it = records.find(slot);
            if (it == records.end()) return std::nullopt;
            return std::to_string(slot) + "v" + std::to_string(it->second);
        };
    }
    list_text::slots every() {
        return [this](auto const& visit) {
            for (auto const& [slot, v] : records)
                if (!visit(slot)) return;
        };
    }
    std::string whole(list_text::format f, int bound) const {
        std::string out = f.open;
        int n = 0;
        for (auto const& [slot, v] : records) {
            if (bound > 0 && n == bound) break;
            if (n++) out += f.separator;
            out += std::to_string(slot) + "v" + std::to_string(v) + f.terminator;
        }
        return out + f.close;
    }
};

// Random additions (at the end, in gaps, in runs long enough to split a block), changes,
// removals and clears; at random points the list is taken and must equal the text rendered
// whole, while the lists taken before and still held keep their own text.
TEST(ListText, ABlockListEqualsTheWholeTextAndATakenListNeverChanges) {
    constexpr list_text::format tagged{"", "", "$$", ""};
    for (int const bound : {0, 20, 500})
        for (auto const f : {json, tagged}) {
            SCOPED_TRACE("bound " + std::to_string(bound) + (f.open[0] ? " json" : " tagged"));
            std::mt19937_64 rng(1234 + bound);
            versioned v;
            list_text list(f, bound);
            std::uint64_t next = 10;
            auto add = [&](std::uint64_t slot) {
                v.records[slot] = 0;
                list.changed(slot);
            };
            for (int i = 0; i < 3000; ++i) add(next += 3);
            std::deque<std::pair<list_text::snapshot, std::string>> held;
            auto pick = [&]() -> std::uint64_t {
                auto it = v.records.begin();
                std::advance(it, static_cast<long>(rng() % v.records.size()));
                return it->first;
            };
            for (int step = 0; step < 4000; ++step) {
                auto const op = rng() % 1000;
                if (op < 300) {
                    add(next += 1 + rng() % 3);
                } else if (op < 400) {
                    auto const slot = rng() % next;
                    if (!v.records.count(slot)) add(slot);
                } else if (op < 403) {
                    // A run into one gap: the block holding it grows past two blocks' worth.
                    auto const base = (rng() % next) * 10000;
                    next = std::max(next, base + 10000);
                    for (std::uint64_t i = 0; i < 2 * list_text::block_records + 10; ++i)
                        if (!v.records.count(base + i)) add(base + i);
                } else if (op < 700 && !v.records.empty()) {
                    auto const slot = pick();
                    ++v.records[slot];
                    list.changed(slot);
                } else if (op < 730 && !v.records.empty()) {
                    list.changed(pick());  // told of a change that renders the same text
                } else if (op < 960 && !v.records.empty()) {
                    auto const slot = pick();
                    v.records.erase(slot);
                    list.changed(slot);
                } else if (op < 962) {
                    v.records.clear();
                    list.reset();
                } else if (op < 964 && !v.records.empty()) {
                    // A removal of many in a row: whole blocks go.
                    auto const from = pick();
                    for (auto it = v.records.lower_bound(from); it != v.records.end() && it->first < from + 3000;) {
                        list.changed(it->first);
                        it = v.records.erase(it);
                    }
                }
                if (rng() % 8 == 0) {
                    auto s = list.take(v.render(), v.every());
                    auto const expected = v.whole(f, bound);
                    ASSERT_EQ(s.text(), expected) << "step " << step;
                    held.emplace_back(std::move(s), expected);
                    if (held.size() > 3) held.pop_front();
                    for (auto const& [old, text] : held) ASSERT_EQ(old.text(), text) << "step " << step;
                }
            }
            EXPECT_EQ(list.text(v.render(), v.every()), v.whole(f, bound));
        }
}

}  // namespace
}  // namespace brisq::test
