#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brisq::blockchain {

// A token that blockchain tasks name by its symbol. Tokens never change once made.
struct Token {
    std::string const symbol;
    std::string const name;
    std::uint8_t const decimals;

    bool operator==(Token const&) const = default;
};

// The four tokens of the system, one shared object each, so a token compares by pointer.
class Tokens {
public:
    static inline std::shared_ptr<Token> const ETH = std::make_shared<Token>(Token{"ETH", "Etherium", 18});
    static inline std::shared_ptr<Token> const WETH = std::make_shared<Token>(Token{"WETH", "Wrapped Etherium", 18});
    static inline std::shared_ptr<Token> const USDC = std::make_shared<Token>(Token{"USDC", "USDC", 6});
    static inline std::shared_ptr<Token> const USDT = std::make_shared<Token>(Token{"USDT", "USDT", 6});

    // The token whose symbol is exactly `symbol` (case-sensitive), or an empty pointer.
    static std::shared_ptr<Token> get_by_symbol(std::string const& symbol);
};

}  // namespace brisq::blockchain
