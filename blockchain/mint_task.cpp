/*
 * Reads a mint task from the DEX adapter's JSON update and merges a newer copy into a held one.
 * parse hands parse_task a reader that fills each field by name, so a missing or mistyped member
 * aborts the whole parse and no partial task is returned. update copies each differing field and
 * reports whether any did.
 */
#include "blockchain/mint_task.hpp"

#include "blockchain/task_common.hpp"

namespace brisq::blockchain {

MintTask MintTask::parse(std::string const& text) {
    using namespace json_fields;
    return detail::parse_task<MintTask>(text, "brisq::blockchain::MintTask::parse()", [](json const& j, MintTask& t) {
        t.id = detail::read_uid(member(j, "id"));
        t.state = read_int32(member(j, "state"));
        t.token0 = Tokens::get_by_symbol(read_string(member(j, "token0")));
        t.token1 = Tokens::get_by_symbol(read_string(member(j, "token1")));
        t.amount0 = read_number(member(j, "amount0"));
        t.amount1 = read_number(member(j, "amount1"));
        t.bandwidth = read_int32(member(j, "bandwidth"));
        t.result = read_int32(member(j, "result"));
        // The code is cast without a range check, so an unlisted value such as 5 is kept as is and
        // prints as "unknown".
        t.fail_reason = static_cast<FailReason>(read_int32(member(j, "fail_reason")));
        t.note = read_string(member(j, "note"));
    });
}

bool MintTask::update(MintTask const& other) {
    bool changed = false;
    // Results are ORed, so every field is still compared and taken after the first difference.
    auto take = [&changed](auto& mine, auto const& theirs) { changed |= detail::take_if_different(mine, theirs); };
    take(id, other.id);
    take(state, other.state);
    take(token0, other.token0);
    take(token1, other.token1);
    take(amount0, other.amount0);
    take(amount1, other.amount1);
    take(bandwidth, other.bandwidth);
    take(result, other.result);
    take(fail_reason, other.fail_reason);
    take(note, other.note);
    return changed;
}

std::string MintTask::FailReasonToString(FailReason reason) {
    // Maps 0, 1 and 2 to their texts and any other code to "unknown".
    return detail::fail_reason_text(static_cast<std::int32_t>(reason));
}

}  // namespace brisq::blockchain
