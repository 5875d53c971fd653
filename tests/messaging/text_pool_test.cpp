/*
 * Tests the process-wide pool of spare string buffers. take returns an empty string with at least
 * the requested capacity, reusing a spare that fits, and give hands a string's memory back. Spares
 * are bounded in count by most_spares and in total size by most_spare_bytes; short strings are not
 * kept, and release_idle frees spares idle longer than its argument. pooled_record and
 * pooled_frame tie the pool to raw records: a payload's buffer returns once its last shared holder
 * lets go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "messaging/raw_event.hpp"
#include "messaging/text_pool.hpp"

namespace pool = brisq::messaging::text_pool;
using brisq::messaging::mt;
using brisq::messaging::pooled_frame;
using brisq::messaging::pooled_record;
using brisq::messaging::raw_event;

namespace {

// Every test starts and ends with an empty pool: it is one per process.
class TextPool : public ::testing::Test {
protected:
    // A zero idle age frees every spare, so no test sees buffers left by another.
    void SetUp() override { pool::release_idle(std::chrono::seconds(0)); }
    void TearDown() override { pool::release_idle(std::chrono::seconds(0)); }
};

TEST_F(TextPool, ALongTextsMemoryServesTheNextTextThatFitsAndNoOther) {
    // Three times the smallest size is long enough for give to keep the buffer.
    std::string first = pool::take(3 * pool::smallest);
    EXPECT_GE(first.capacity(), 3 * pool::smallest);
    first.assign(3 * pool::smallest, 'x');
    char const* memory = first.data();
    pool::give(std::move(first));
    EXPECT_EQ(pool::spares(), 1u);

    // Far shorter: a fresh string, the spare stays.
    std::string small = pool::take(pool::smallest);
    EXPECT_NE(small.data(), memory);
    EXPECT_EQ(pool::spares(), 1u);
    // A little longer than before: the spare's room for growth takes it.
    std::string again = pool::take(3 * pool::smallest + 1000);
    // The same address shows the spare's buffer was handed out, and it comes back empty instead of
    // holding the old x characters.
    EXPECT_EQ(again.data(), memory);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(pool::spares(), 0u);

    // Short strings are not kept.
    pool::give(std::string(100, 'y'));
    EXPECT_EQ(pool::spares(), 0u);
}

TEST_F(TextPool, SparesAreBoundedInNumberAndFreedWhenIdle) {
    std::vector<std::string> texts;
    // most_spares + 5 strings are given back, so five of them are dropped.
    for (std::size_t i = 0; i < pool::most_spares + 5; ++i) texts.push_back(pool::take(pool::smallest));
    for (auto& t : texts) pool::give(std::move(t));
    EXPECT_EQ(pool::spares(), pool::most_spares);
    // And in bytes: the newest are kept (reserved only, never written).
    std::vector<std::string> large;
    // Each string is 2/5 of the byte limit, so three together would exceed it: 3 × 2/5 = 6/5.
    for (int i = 0; i < 3; ++i) large.push_back(pool::take(pool::most_spare_bytes * 2 / 5));
    std::set<char const*> const newest{large[1].data(), large[2].data()};
    for (auto& t : large) pool::give(std::move(t));
    EXPECT_LE(pool::spare_bytes(), pool::most_spare_bytes);
    std::set<char const*> kept;
    for (int i = 0; i < 2; ++i) kept.insert(pool::take(pool::most_spare_bytes * 2 / 5).data());
    EXPECT_EQ(kept, newest);
    // After the two newest large buffers are taken back out the pool is empty, so giving them
    // evicted the oldest large one and every smaller spare as well.
    EXPECT_EQ(pool::spares(), 0u);

    for (auto& t : texts) t = pool::take(pool::smallest);
    for (auto& t : texts) pool::give(std::move(t));
    pool::release_idle();  // none is idle yet
    // The spares were just given back, so the default idle age leaves all most_spares of them.
    EXPECT_EQ(pool::spares(), pool::most_spares);
    pool::release_idle(std::chrono::seconds(0));
    EXPECT_EQ(pool::spares(), 0u);
    EXPECT_EQ(pool::spare_bytes(), 0u);
}

TEST_F(TextPool, ARecordsPayloadReturnsWhenItsLastHolderLetsGo) {
    auto record = pooled_record();
    record->payload.assign(2 * pool::smallest, 'p');
    char const* memory = record->payload.data();
    // A second shared_ptr to const shares ownership; the payload buffer goes back to the pool only
    // when both are released.
    std::shared_ptr<raw_event const> other = record;
    record.reset();
    EXPECT_EQ(pool::spares(), 0u);  // still held
    other.reset();
    ASSERT_EQ(pool::spares(), 1u);
    // The freed payload buffer serves the next take of the same size.
    EXPECT_EQ(pool::take(2 * pool::smallest).data(), memory);
}

TEST_F(TextPool, APooledFrameIsTheRecordsFrame) {
    // Sizes from zero up to three times the smallest, each with an empty and a given sender, check
    // that pooled frames match dump at every length.
    for (std::size_t const size : {std::size_t{0}, std::size_t{10}, pool::smallest, 3 * pool::smallest}) {
        raw_event r("sender");
        r.mt = mt{244};
        r.payload.assign(size, '[');
        r.source = "src";
        for (std::string const sender : {"", "instance-7"}) {
            auto const frame = pooled_frame(r, sender);
            EXPECT_EQ(*frame, r.dump(sender)) << size;
            // frame_size gives the exact length of the frame dump would produce for that sender.
            EXPECT_EQ(frame->size(), r.frame_size(sender));
        }
    }
    // The long frames' memory came back.
    EXPECT_GE(pool::spares(), 1u);
}

}  // namespace
