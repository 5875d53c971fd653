/*
 * Checks the four fixed token objects' names and decimals, and that get_by_symbol returns those
 * same pointers only for an exact symbol, giving nullptr otherwise.
 */
#include <gtest/gtest.h>

#include "blockchain/token.hpp"

namespace {

using brisq::blockchain::Tokens;

TEST(Tokens, FourFixedTokens) {
    EXPECT_EQ(Tokens::ETH->symbol, "ETH");
    EXPECT_EQ(Tokens::ETH->name, "Etherium");
    EXPECT_EQ(Tokens::ETH->decimals, 18);
    EXPECT_EQ(Tokens::WETH->name, "Wrapped Etherium");
    EXPECT_EQ(Tokens::WETH->decimals, 18);
    EXPECT_EQ(Tokens::USDC->name, "USDC");
    EXPECT_EQ(Tokens::USDC->decimals, 6);
    EXPECT_EQ(Tokens::USDT->decimals, 6);
}

TEST(Tokens, LookupByExactSymbol) {
    EXPECT_EQ(Tokens::get_by_symbol("ETH"), Tokens::ETH);
    EXPECT_EQ(Tokens::get_by_symbol("WETH"), Tokens::WETH);
    EXPECT_EQ(Tokens::get_by_symbol("USDC"), Tokens::USDC);
    EXPECT_EQ(Tokens::get_by_symbol("USDT"), Tokens::USDT);
    EXPECT_EQ(Tokens::get_by_symbol("USDT")->decimals, 6);
    // Changes of case, surrounding whitespace, an empty string and an unknown symbol all give
    // nullptr.
    for (char const* other : {"weth", "Eth", "ETH ", " ETH", "", "DAI", "WETH\n"})
        EXPECT_EQ(Tokens::get_by_symbol(other), nullptr) << other;
}

}  // namespace
