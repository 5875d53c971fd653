/*
 * Reads a swap task from the DEX adapter's JSON update and merges a newer copy into a held one.
 * The token symbols are turned into the shared token objects, so two tasks naming the same symbol
 * hold the same pointer. parse fails as a whole on any missing or mistyped member, and update
 * takes each differing field, leaving the callback alone.
 */
#include "blockchain/swap_task.hpp"

#include "blockchain/task_common.hpp"

namespace brisq::blockchain {

SwapTask SwapTask::parse(std::string const& text) {
    using namespace json_fields;
    return detail::parse_task<SwapTask>(text, "brisq::blockchain::SwapTask::parse()", [](json const& j, SwapTask& t) {
        t.id = detail::read_uid(member(j, "id"));
        t.state = read_int32(member(j, "state"));
        // A symbol that matches none of the four tokens leaves an empty pointer, and the parse
        // still succeeds.
        t.token_in = Tokens::get_by_symbol(read_string(member(j, "token_in")));
        t.token_out = Tokens::get_by_symbol(read_string(member(j, "token_out")));
        t.amount = read_number(member(j, "amount"));
        t.result = read_int32(member(j, "result"));
        t.fail_reason = static_cast<FailReason>(read_int32(member(j, "fail_reason")));
        t.note = read_string(member(j, "note"));
    });
}

bool SwapTask::update(SwapTask const& other) {
    bool changed = false;
    // The OR keeps going through all fields, so a single update brings the whole task in line with
    // other.
    auto take = [&changed](auto& mine, auto const& theirs) { changed |= detail::take_if_different(mine, theirs); };
    take(id, other.id);
    take(state, other.state);
    take(token_in, other.token_in);
    take(token_out, other.token_out);
    take(amount, other.amount);
    take(result, other.result);
    take(fail_reason, other.fail_reason);
    take(note, other.note);
    return changed;
}

std::string SwapTask::FailReasonToString(FailReason reason) {
    // An unlisted code, which parse can produce through its unchecked cast, prints as "unknown".
    return detail::fail_reason_text(static_cast<std::int32_t>(reason));
}

}  // namespace brisq::blockchain
