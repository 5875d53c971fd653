/*
 * Looks up one of the four shared token objects by exact symbol, returning an empty pointer when
 * none matches.
 */
#include "blockchain/token.hpp"

namespace brisq::blockchain {

std::shared_ptr<Token> Tokens::get_by_symbol(std::string const& symbol) {
    for (auto const* token : {&ETH, &WETH, &USDC, &USDT}) {
        if ((*token)->symbol == symbol) return *token;
    }
    return {};
}

}  // namespace brisq::blockchain
