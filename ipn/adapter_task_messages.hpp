#pragma once

// Blockchain tasks for a DEX adapter: the swap, mint and remove commands, and the updates
// that carry a task's new state as JSON.

#include <cstdint>
#include <memory>

#include "blockchain/mint_task.hpp"
#include "blockchain/remove_task.hpp"
#include "blockchain/swap_task.hpp"
#include "ipn/event.hpp"

namespace brisq::ipn::adapters {

// Items: task id, token in, token out, amount of the token in (with the amount's precision).
class BlockchainSwapTask final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 61692;  // 0xF0FC
    // Throws brisq::exception for a null task or a missing token: the adapter cannot carry
    // out a swap of an unnamed token.
    explicit BlockchainSwapTask(std::shared_ptr<blockchain::SwapTaskOnClient> task);
    std::uint16_t get_topic() const override { return topic; }
};

// Items: task id, token 0, token 1, amount 0, amount 1, bandwidth.
class BlockchainMintTask final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 60287;  // 0xEB7F
    // Throws brisq::exception for a null task or a missing token.
    explicit BlockchainMintTask(std::shared_ptr<blockchain::MintTask> task);
    std::uint16_t get_topic() const override { return topic; }
};

// Items: task id, id of the liquidity position to remove.
class BlockchainRemoveTask final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 60289;  // 0xEB81
    // Throws brisq::exception for a null task.
    explicit BlockchainRemoveTask(std::shared_ptr<blockchain::RemoveTask> task);
    std::uint16_t get_topic() const override { return topic; }
};

// The updates decode anew on each call with the task record's parser, which throws
// brisq::exception (the payload as its wrapped message) for malformed JSON, a missing key,
// a value of the wrong type or a bad id. An unknown token symbol leaves that token empty.

class BlockchainSwapTaskUpdate final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 61690;  // 0xF0FA
    explicit BlockchainSwapTaskUpdate(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    blockchain::SwapTask get() const { return blockchain::SwapTask::parse(value); }
};

class BlockchainMintTaskUpdate final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 60288;  // 0xEB80
    explicit BlockchainMintTaskUpdate(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    blockchain::MintTask get() const { return blockchain::MintTask::parse(value); }
};

class BlockchainRemoveTaskUpdate final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 60290;  // 0xEB82
    explicit BlockchainRemoveTaskUpdate(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    blockchain::RemoveTask get() const { return blockchain::RemoveTask::parse(value); }
};

}  // namespace brisq::ipn::adapters
