/*
 * Builds brisq::Instrument from JSON objects and checks that every key is read. A wrong type or a
 * missing required key must throw a json exception, and "favorite" alone is optional. dump() must
 * give back the input with sorted keys, also after a move.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/instrument.hpp"

namespace {

using brisq::Instrument;
using nlohmann::json;

// A complete, valid object; each test changes one key of a fresh copy.
json full() {
    return json::parse(R"({"id":"BTC-USDT-SWAP","ticker":"BTCUSDT","tick_size":0.1,"lot_size":0.001,)"
                       R"("contract_type":1,"multiplier":0.01,"is_futures":true,"favorite":true,"currency":"USDT"})");
}

TEST(Instrument, ReadsEveryKey) {
    Instrument const i(full());
    EXPECT_EQ(i.id, "BTC-USDT-SWAP");
    EXPECT_EQ(i.ticker, "BTCUSDT");
    EXPECT_EQ(i.tick_size, 0.1);
    EXPECT_EQ(i.lot_size, 0.001);
    EXPECT_EQ(i.contract_type, brisq::ContractType::LINEAR);
    EXPECT_EQ(i.multiplier, 0.01);
    EXPECT_TRUE(i.is_futures);
    EXPECT_TRUE(i.favorite);
    EXPECT_EQ(i.currency, "USDT");
}

TEST(Instrument, OptionalFavoriteAndIntegerContractType) {
    json j = full();
    j.erase("favorite");
    // A fractional number is accepted and cut to its integer part: 2.9 becomes 2, which is
    // INVERSE, just as 1 is LINEAR above.
    j["contract_type"] = 2.9;
    j["tick_size"] = 1;  // an integer is a number too
    Instrument const i(j);
    EXPECT_FALSE(i.favorite);
    EXPECT_EQ(i.contract_type, brisq::ContractType::INVERSE);
    EXPECT_EQ(i.tick_size, 1.0);
}

TEST(Instrument, WrongTypesAndMissingKeysFail) {
    struct Case {
        char const* key;
        json value;
    };
    // Each row sets one key to a wrong type, including null for the optional favorite. It also
    // sets 5e9 for contract_type, a number that is still refused.
    Case const wrong[] = {
        {"favorite", 1},          {"favorite", nullptr},    {"id", 5},
        {"ticker", false},        {"tick_size", "0.1"},     {"lot_size", true},
        {"contract_type", "1"},   {"contract_type", true},  {"contract_type", 5e9},
        {"multiplier", nullptr},  {"is_futures", 1},        {"currency", json::array()},
    };
    for (auto const& c : wrong) {
        json j = full();
        j[c.key] = c.value;
        EXPECT_THROW(Instrument{j}, json::exception) << c.key << " = " << c.value.dump();
    }
    for (char const* key : {"id", "ticker", "tick_size", "lot_size", "contract_type", "multiplier", "is_futures",
                            "currency"}) {
        json j = full();
        j.erase(key);
        EXPECT_THROW(Instrument{j}, json::exception) << key;
    }
    EXPECT_THROW(Instrument{json::array()}, json::exception);
    EXPECT_THROW(Instrument{json("text")}, json::exception);

    json j = full();
    j["favorite"] = 1;
    // A narrower check: a non-boolean favorite throws json::type_error in particular.
    EXPECT_THROW(Instrument{j}, json::type_error);
}

TEST(Instrument, DumpIsSortedAndReadsBack) {
    json j = full();
    j["contract_type"] = 3;
    Instrument const i(j);
    std::string const text = i.dump().dump();
    // nlohmann::json objects keep their keys in sorted order, so "contract_type" comes first and
    // "ticker" last.
    EXPECT_EQ(text.rfind("{\"contract_type\":3,", 0), 0u) << text;
    EXPECT_NE(text.find(",\"ticker\":\"BTCUSDT\"}"), std::string::npos) << text;
    EXPECT_EQ(i.dump(), j);

    Instrument source(j);
    Instrument const moved(std::move(source));
    EXPECT_EQ(moved.dump(), j);
}

}  // namespace
