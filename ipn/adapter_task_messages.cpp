/*
 * Turns a blockchain task into the text items of its command message. Each helper checks the task
 * pointer and, for swap and mint, every token pointer, then lists the items in the order the
 * headers give. The constructors pass that list to StringVectorEvent, so a failed check throws
 * before any message exists.
 */
#include "ipn/adapter_task_messages.hpp"

#include <string>
#include <vector>

#include "core/exception.hpp"

namespace brisq::ipn::adapters {

namespace {

template <class Task>
Task const& require_task(std::shared_ptr<Task> const& task, char const* where) {
    if (!task) throw brisq::exception("No task to send", where);
    return *task;
}

std::string const& symbol_of(std::shared_ptr<blockchain::Token> const& token, uid const& task_id, char const* role,
                             char const* where) {
    // The error names the task id and the missing role, e.g. "Task <id> has no token in", with the
    // caller's frame.
    if (!token) throw brisq::exception("Task " + task_id.as_string() + " has no " + role, where);
    return token->symbol;
}

std::vector<std::string> swap_items(std::shared_ptr<blockchain::SwapTaskOnClient> const& task) {
    constexpr char const* where = "brisq::ipn::adapters::BlockchainSwapTask::constructor";
    auto const& t = require_task(task, where);
    // A braced list is evaluated left to right, so a missing token in is reported before a missing
    // token out.
    return {t.id.as_string(), symbol_of(t.token_in, t.id, "token in", where),
            symbol_of(t.token_out, t.id, "token out", where), static_cast<std::string>(t.amount)};
}

std::vector<std::string> mint_items(std::shared_ptr<blockchain::MintTask> const& task) {
    constexpr char const* where = "brisq::ipn::adapters::BlockchainMintTask::constructor";
    auto const& t = require_task(task, where);
    return {t.id.as_string(),
            symbol_of(t.token0, t.id, "token 0", where),
            symbol_of(t.token1, t.id, "token 1", where),
            static_cast<std::string>(t.amount0),
            static_cast<std::string>(t.amount1),
            std::to_string(t.bandwidth)};
}

std::vector<std::string> remove_items(std::shared_ptr<blockchain::RemoveTask> const& task) {
    auto const& t = require_task(task, "brisq::ipn::adapters::BlockchainRemoveTask::constructor");
    return {t.id.as_string(), std::to_string(t.position_id)};
}

}  // namespace

BlockchainSwapTask::BlockchainSwapTask(std::shared_ptr<blockchain::SwapTaskOnClient> task)
    : StringVectorEvent(swap_items(task)) {}

BlockchainMintTask::BlockchainMintTask(std::shared_ptr<blockchain::MintTask> task)
    : StringVectorEvent(mint_items(task)) {}

BlockchainRemoveTask::BlockchainRemoveTask(std::shared_ptr<blockchain::RemoveTask> task)
    : StringVectorEvent(remove_items(task)) {}

}  // namespace brisq::ipn::adapters
