#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace brisq::test
