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

// A swap of one token for another, carried out by the DEX adapter.
class SwapTask {
public:
    enum class FailReason : std::int32_t { UNSPECIFIED = 0, MALFORMED = 1, TRANSPORT_ERROR = 2 };
    using Callback = std::function<void(std::shared_ptr<SwapTask>)>;

    uid id{std::uint64_t{0}};
    std::int32_t state = 0;  // 1 new, 2 validated, 3 sent, 7 finished; others come from the adapter
    std::shared_ptr<Token> token_in;
    std::shared_ptr<Token> token_out;
    currency::Currency<currency::ASSET> amount;
    std::int32_t result = 0;  // 0 none yet, 1 succeeded, 2 failed
    FailReason fail_reason = FailReason::UNSPECIFIED;
    std::string note;
    Callback callback;  // called by the adapter link once the task is finished

    // A task read from the adapter's JSON update; throws brisq::exception with the input
    // as its original message. An unknown token symbol leaves that token empty.
    static SwapTask parse(std::string const& text);

    // Takes every field of `other` that differs (never the callback); true when any did.
    bool update(SwapTask const& other);

    static std::string FailReasonToString(FailReason reason);
};

// The adapter link's form of a swap task: it also remembers when the task was sent.
class SwapTaskOnClient : public SwapTask {
public:
    clock::system_time sent_ts{};
};

}  // namespace brisq::blockchain
