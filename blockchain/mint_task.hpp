#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "blockchain/token.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/uid.hpp"

namespace brisq::blockchain {

// The minting of a liquidity position on a pair of tokens, carried out by the DEX adapter.
class MintTask {
public:
    enum class FailReason : std::int32_t { UNSPECIFIED = 0, MALFORMED = 1, TRANSPORT_ERROR = 2 };
    using Callback = std::function<void(std::shared_ptr<MintTask>)>;

    uid id{std::uint64_t{0}};
    std::int32_t state = 0;  // 1 new, 2 validated, 3 sent, 7 finished; others come from the adapter
    std::shared_ptr<Token> token0;
    std::shared_ptr<Token> token1;
    currency::Currency<currency::ASSET> amount0;
    currency::Currency<currency::ASSET> amount1;
    std::int32_t bandwidth = 0;  // in ticks
    std::int32_t result = 0;     // 0 none yet, 1 succeeded, 2 failed
    FailReason fail_reason = FailReason::UNSPECIFIED;
    std::string note;
    Callback callback;  // called by the adapter link once the task is finished
    clock::system_time sent_ts{};

    // A task read from the adapter's JSON update; throws brisq::exception with the input
    // as its original message. An unknown token symbol leaves that token empty.
    static MintTask parse(std::string const& text);

    // Takes every field of `other` that differs (never the callback nor sent_ts); true
    // when any did.
    bool update(MintTask const& other);

    static std::string FailReasonToString(FailReason reason);
};

}  // namespace brisq::blockchain
