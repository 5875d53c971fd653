/*
 * Reads a remove task (a position id, a state and an outcome) from the DEX adapter's JSON update
 * and merges a newer copy into a held one. parse fails as a whole on any missing or mistyped
 * member, and update takes each differing field and reports whether any changed.
 */
#include "blockchain/remove_task.hpp"

#include "blockchain/task_common.hpp"

namespace brisq::blockchain {

RemoveTask RemoveTask::parse(std::string const& text) {
    using namespace json_fields;
    return detail::parse_task<RemoveTask>(text, "brisq::blockchain::RemoveTask::parse()", [](json const& j, RemoveTask& t) {
        t.id = detail::read_uid(member(j, "id"));
        t.state = read_int32(member(j, "state"));
        // The position id is read as a 32-bit integer, so a value outside that range fails the
        // parse.
        t.position_id = read_int32(member(j, "position_id"));
        t.result = read_int32(member(j, "result"));
        t.fail_reason = static_cast<FailReason>(read_int32(member(j, "fail_reason")));
        t.note = read_string(member(j, "note"));
    });
}

bool RemoveTask::update(RemoveTask const& other) {
    bool changed = false;
    // Every field is compared and taken, not just the first to differ.
    auto take = [&changed](auto& mine, auto const& theirs) { changed |= detail::take_if_different(mine, theirs); };
    take(id, other.id);
    take(state, other.state);
    take(position_id, other.position_id);
    take(result, other.result);
    take(fail_reason, other.fail_reason);
    take(note, other.note);
    return changed;
}

std::string RemoveTask::FailReasonToString(FailReason reason) {
    // Codes other than 0, 1 and 2 give "unknown".
    return detail::fail_reason_text(static_cast<std::int32_t>(reason));
}

}  // namespace brisq::blockchain
