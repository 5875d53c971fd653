#include "ipn/admission.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "core/clock.hpp"
#include "core/console.hpp"
#include "ipn/socket_progress.hpp"

namespace brisq::ipn {

namespace {

constexpr auto report_interval = std::chrono::minutes(1);

char const* describe(admission::stage s) {
    switch (s) {
        case admission::stage::detect: return "it had sent no TLS handshake";
        case admission::stage::handshake: return "it was in its TLS handshake";
        case admission::stage::http: return "it was an HTTPS connection";
        case admission::stage::websocket: return "it was a WebSocket not yet admitted";
        case admission::stage::idle: return "it was an HTTPS connection idle between two requests";
    }
    return "";
}

// How far on a stage is, for the ranking: an HTTPS connection reading a request and a WebSocket
// waiting for its login are as far on as each other. An idle HTTPS connection is counted with them
// here, but the ranking puts idleness first (rank_of()), so it gives way before every stage.
int stage_rank(admission::stage s) {
    return s == admission::stage::websocket || s == admission::stage::idle ? 2 : static_cast<int>(s);
}

bool is_ipv4(std::array<unsigned char, 16> const& b) {
    return std::all_of(b.begin(), b.begin() + 10, [](unsigned char x) { return x == 0; }) && b[10] == 0xFF &&
           b[11] == 0xFF;
}

}  // namespace

peer_source peer_source::ipv4(std::uint32_t address) {
    peer_source s;
    s.bytes_[10] = s.bytes_[11] = 0xFF;
    for (int i = 0; i < 4; ++i) s.bytes_[12 + i] = static_cast<unsigned char>(address >> (24 - 8 * i));
    return s;
}

peer_source peer_source::ipv6(std::array<unsigned char, 16> const& address) {
    peer_source s;
    std::copy(address.begin(), address.begin() + (is_ipv4(address) ? 16 : 8), s.bytes_.begin());
    return s;
}

std::string peer_source::text() const {
    char out[48];
    if (is_ipv4(bytes_)) {
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
    } else {
        auto group = [&](int i) { return static_cast<unsigned>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]); };
        std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", group(0), group(1), group(2), group(3));
    }
    return out;
}

std::size_t peer_source::hash() const {
    std::uint64_t h = 1469598103934665603ull;
    for (auto const b : bytes_) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

void admission::configure(std::size_t limit, std::size_t share, clock::duration deadline, std::size_t budget) {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(limit, 1);
    share_ = std::clamp<std::size_t>(share != 0 ? share : limit_ / 4, 1, limit_);
    closing_allowance_ = std::clamp<std::size_t>(limit_ / 8, 1, 64);
    deadline_ = deadline;
    budget_ = budget;
}

std::size_t admission::count() {
    std::lock_guard lock(mutex_);
    return open_.size() + closing_.size();
}

std::size_t admission::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

bool admission::may_accept(std::function<void()> wake) {
    std::function<void()> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (room_to_accept()) return true;
    dropped = std::exchange(waiting_, std::move(wake));
    return false;
}

void admission::cancel_wait() {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(waiting_);
}

// One connection being taken in, through the steps of enter().
struct admission::intake {
    explicit intake(peer_source const& from) : source(from) {}
    peer_source const& source;
    source_places* places = nullptr;  // its address's, when it holds any
    bool at_share = false;
    bool at_cap = false;
    entry newcomer;
    // Who makes room: the new one itself (shed), one of the open ones (victim), or nobody.
    list::iterator victim{};
    bool shed = false;
    // Made before the registry changes.
    list fresh;  // the new one's node, spliced in at the commit
    std::unique_ptr<admission_ticket> ticket;
    source_places* home = nullptr;
    aftermath then;
};

admission::entered admission::enter(peer_source const& source, int socket) {
    auto const passed = bytes_passed(socket).value_or(passed_bytes{});  // a system call: outside the lock
    entered out;
    std::lock_guard lock(mutex_);
    // The listener waits for room (may_accept()); one that comes all the same would pass the bound.
    if (!room_to_accept()) return out;
    auto const now = brisq::clock::steady_now();
    intake in(source);
    auto const found = sources_.find(source);
    in.places = found != sources_.end() ? &found->second : nullptr;
    in.at_share = (in.places ? in.places->members.size() : 0) >= share_;
    in.at_cap = open_.size() >= limit_;
    in.newcomer.number = numbered_ + 1;
    in.newcomer.accepted = in.newcomer.progress_at = now;
    in.newcomer.transferred = passed.total();
    in.newcomer.received = passed.received;
    in.newcomer.socket = socket;
    in.victim = open_.end();

    choose_room(in, now);
    prepare(in, now);
    commit(in, now);
    out.ticket = std::move(in.ticket);
    out.then = std::move(in.then);
    return out;
}

admission::rank admission::rank_of(entry const& e, clock::time_point now) {
    // Lowest first: past its deadline, idle between two requests, stopped, earlier stage, fewer
    // bytes, moved longest ago, oldest. A connection whose peer has sent anything has begun its TLS
    // handshake, whether or not it has been read yet.
    return {e.overdue ? 0 : 1, e.at == stage::idle ? 0 : 1, now - e.progress_at >= still_moving ? 0 : 1,
            std::max(stage_rank(e.at), e.transferred > 0 ? 1 : 0), e.transferred, e.progress_at, e.accepted};
}

void admission::choose_room(intake& in, clock::time_point now) {
    // The candidates: the address's own at its share; else, at the cap, those of the addresses that
    // hold most, the new one counted with its own. The new one is one of them where its address is.
    std::vector<source_places*> from;
    bool newcomer_in = in.at_share;
    if (in.at_share) {
        from.push_back(in.places);
    } else if (in.at_cap) {
        std::size_t const own = in.places ? in.places->members.size() : 0;
        std::size_t most = own + 1;
        for (auto& [s, p] : sources_) most = std::max(most, p.members.size());
        for (auto& [s, p] : sources_)
            if (p.members.size() + (&p == in.places ? 1 : 0) == most) from.push_back(&p);
        newcomer_in = own + 1 == most;
    }
    if (from.empty() && !newcomer_in) return;

    auto pick = [&] {
        in.victim = open_.end();
        std::optional<rank> best;
        if (newcomer_in) best = rank_of(in.newcomer, now);
        in.shed = newcomer_in;
        for (auto* p : from)
            for (auto const it : p->members)
                if (auto const r = rank_of(*it, now); !best || r <= *best) {
                    best = r;
                    in.victim = it;
                    in.shed = false;
                }
    };
    pick();
    // The one picked is looked at once more before it goes: one whose peer has sent or taken bytes
    // since the last sweep (a handshake that has just come in, the next request of one that was
    // idle) is not the one.
    for (int looks = 0; looks < 4 && in.victim != open_.end(); ++looks) {
        auto const seen = bytes_passed(in.victim->socket);
        if (!seen || !look(*in.victim, *seen, now)) break;
        pick();
    }
}

void admission::prepare(intake& in, clock::time_point now) {
    if (in.shed) {
        in.then.said = closed_report(now, in.source, true, nullptr, in.at_share);
        in.then.report = &report;
        return;
    }
    if (in.victim != open_.end()) {
        in.then.said = closed_report(now, in.victim->from->source, false, &*in.victim, in.at_share);
        in.then.report = &report;
        in.then.cut = in.victim->cut;
    }
    in.fresh.push_back(in.newcomer);
    in.ticket.reset(new admission_ticket(in.fresh.begin(), in.newcomer.socket));
    in.home = in.places;
    if (in.home) {
        in.home->members.reserve(in.home->members.size() + 1);
    } else {
        std::vector<list::iterator> members;
        members.reserve(1);
        in.home = &sources_.try_emplace(in.source, source_places{in.source, std::move(members)}).first->second;
    }
}

void admission::commit(intake& in, clock::time_point now) noexcept {
    if (in.shed) {
        room_pace_.count(now, !in.then.said.empty());
        return;
    }
    ++numbered_;
    // The new one joins its address before the one it replaces leaves it: an address whose last one
    // that was keeps its entry.
    auto const it = in.fresh.begin();
    open_.splice(open_.end(), in.fresh);
    it->from = in.home;
    it->slot = in.home->members.size();
    in.home->members.push_back(it);
    if (in.victim != open_.end()) {
        auto const victim = in.victim;
        if (live(*victim)) held_live_ -= victim->held;
        victim->closing = true;
        leave_source(victim);
        closing_.splice(closing_.end(), open_, victim);
        room_pace_.count(now, !in.then.said.empty());
    }
    in.ticket->registry_ = this;
}

void admission::aftermath::operator()() {
    // Copied out first: a second call does nothing, whatever the first threw.
    auto const told = std::move(cut);
    cut = nullptr;
    auto const text = std::move(said);
    said.clear();
    if (told) told(reason::cap);
    if (!text.empty() && report && *report) (*report)(text);
}

std::string admission::closed_report(clock::time_point now, peer_source const& from, bool newcomer,
                                     entry const* closed, bool for_share) const {
    if (!room_pace_.due(now)) return {};
    std::string said;
    if (for_share)
        said = "The address " + from.text() + " holds its share of " + std::to_string(share_) +
               " connections not yet admitted: for each new one from it, the one of them that has done least is closed";
    else
        said = "The IPN server holds its cap of " + std::to_string(limit_) +
               " connections not yet admitted: for each new one, the one that has done least of the address that "
               "holds most is closed";
    if (newcomer) {
        said += " (this time the new one, from " + from.text() + ")";
    } else {
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - closed->accepted).count();
        said += " (this time one from " + from.text() + ": " + describe(closed->at) +
                (closed->overdue ? ", past its deadline" : "") + ", open for " + std::to_string(ms) + " ms)";
    }
    return said + room_pace_.meanwhile("to make room");
}

std::string admission::budget_report(clock::time_point now, entry const& closed) const {
    if (!budget_pace_.due(now)) return {};
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - closed.accepted).count();
    std::string const said = "The IPN server's connections not yet admitted hold more than their budget of " +
                       std::to_string(budget_) + " bytes together: the one holding most is closed (this time one from " +
                       (closed.from ? closed.from->source.text() : std::string("an address")) + ": " +
                       describe(closed.at) + ", holding " + std::to_string(closed.held) + " bytes, open for " +
                       std::to_string(ms) + " ms)";
    return said + budget_pace_.meanwhile("for it");
}

bool admission::report_pace::due(clock::time_point now) const {
    return at == clock::time_point{} || now - at >= report_interval;
}

std::string admission::report_pace::meanwhile(char const* what) const {
    return since > 0 ? "; " + std::to_string(since) + " closed " + what + " since the last report" : std::string();
}

void admission::report_pace::count(clock::time_point now, bool said) noexcept {
    if (!said) {
        ++since;
        return;
    }
    at = now;
    since = 0;
}

bool admission::look(entry& e, passed_bytes const& seen, clock::time_point now) noexcept {
    if (seen.total() == e.transferred) return false;
    // Bytes from its peer: the next request has begun to arrive.
    if (e.at == stage::idle && seen.received != e.received) e.at = stage::http;
    e.transferred = seen.total();
    e.received = seen.received;
    e.progress_at = now;
    return true;
}

void admission::leave_source(list::iterator it) noexcept {
    auto* const p = it->from;
    if (!p) return;
    auto& members = p->members;
    members[it->slot] = members.back();
    members[it->slot]->slot = it->slot;
    members.pop_back();
    it->from = nullptr;
    if (members.empty()) sources_.erase(p->source);
}

void admission::move(list::iterator it, stage to, std::optional<cut_function> cut, std::optional<passed_bytes> seen) {
    reason why{};
    cut_function replaced;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        if (!it->closing && !it->overdue && !it->over_budget) {
            it->at = to;
            if (cut) replaced = std::exchange(it->cut, std::move(*cut));
            it->progress_at = brisq::clock::steady_now();
            if (seen) {
                it->transferred = seen->total();
                it->received = seen->received;
            }
            return;
        }
        // The same owner has been told already.
        if (!cut) return;
        // Told to close already: the new owner is told too. One past its deadline or over the
        // budget keeps its place until it has closed, and may still be closed to make room.
        if (!it->closing) {
            it->at = to;
            replaced = std::exchange(it->cut, *cut);
        }
        why = it->closing ? reason::cap : it->over_budget ? reason::budget : reason::deadline;
    }
    if (*cut) (*cut)(why);
}

void admission::hold(list::iterator it, std::size_t bytes) {
    cut_function cut;
    std::string said;
    {
        std::lock_guard lock(mutex_);
        held_ = held_ - it->held + bytes;
        if (live(*it)) held_live_ = held_live_ - it->held + bytes;
        it->held = bytes;
        if (held_live_ <= budget_) return;
        // Those not yet told to close give way among themselves: the one holding most goes.
        auto most = open_.end();
        for (auto e = open_.begin(); e != open_.end(); ++e)
            if (live(*e) && e->held > 0 && (most == open_.end() || e->held > most->held)) most = e;
        if (most == open_.end()) return;
        auto const now = brisq::clock::steady_now();
        said = budget_report(now, *most);
        cut = most->cut;
        most->over_budget = true;
        held_live_ -= most->held;
        budget_pace_.count(now, !said.empty());
    }
    if (cut) cut(reason::budget);
    if (!said.empty() && report) report(said);
}

void admission::release(list::iterator it) noexcept {
    std::function<void()> resume;
    cut_function gone;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        gone = std::move(it->cut);
        held_ -= it->held;
        if (live(*it)) held_live_ -= it->held;
        if (it->closing) {
            closing_.erase(it);
        } else {
            leave_source(it);
            open_.erase(it);
        }
        if (waiting_ && room_to_accept()) resume.swap(waiting_);
    }
    if (!resume) return;
    try {
        resume();
    } catch (std::exception const&) {
        // A place's release passes nothing on (a ticket goes in destructors): the listener's sweep,
        // which looks for room itself within a look period, says it.
        std::lock_guard lock(mutex_);
        ++lost_wakes_;
    }
}

void admission::sweep(clock::time_point now) {
    // One record for each connection: whether it has just passed its deadline (those told to close
    // to make room too, should that word not have reached one) and the cut that tells it, and, for
    // one still open, what its socket shows, looked at outside the lock. Everything is allocated
    // before the first is marked past its deadline: one marked is one told, or one tried again at
    // the next sweep.
    struct record {
        std::uint64_t number = 0;
        int socket = -1;  // -1: not looked at
        bool due = false;
        cut_function cut;
        bool untold = false;
        std::optional<passed_bytes> seen;
    };
    std::vector<record> records;
    std::size_t lost = 0;
    {
        std::lock_guard lock(mutex_);
        auto const due = [&](entry const& e) { return !e.overdue && now - e.accepted >= deadline_; };
        records.reserve(open_.size() + closing_.size());
        for (auto* l : {&open_, &closing_})
            for (auto const& e : *l) {
                bool const d = due(e);
                // Only an open one's socket is looked at.
                records.push_back(record{e.number, l == &open_ ? e.socket : -1, d, d ? e.cut : nullptr, false, {}});
            }
        for (auto* l : {&open_, &closing_})
            for (auto& e : *l)
                if (due(e)) e.overdue = true;
        lost = std::exchange(lost_wakes_, 0);
    }
    std::sort(records.begin(), records.end(), [](auto const& a, auto const& b) { return a.number < b.number; });

    // Each is told, whatever another's cut throws; the first throw is passed on once the sweep is
    // done, and those whose cut threw are told at the next one.
    std::exception_ptr failure;
    for (auto& r : records) {
        if (!r.due) continue;
        try {
            if (r.cut) r.cut(reason::deadline);
        } catch (...) {
            if (!failure) failure = std::current_exception();
            r.untold = true;
        }
    }
    for (auto& r : records)
        if (r.socket >= 0) r.seen = bytes_passed(r.socket);

    {
        std::lock_guard lock(mutex_);
        auto const find = [&](std::uint64_t number) -> record* {
            auto const it = std::lower_bound(records.begin(), records.end(), number,
                                             [](record const& r, std::uint64_t n) { return r.number < n; });
            return it != records.end() && it->number == number ? &*it : nullptr;
        };
        for (auto* l : {&open_, &closing_})
            for (auto& e : *l) {
                auto* const r = find(e.number);
                if (!r) continue;  // taken in since
                if (r->untold) e.overdue = false;
                if (!e.closing && r->seen) look(e, *r->seen, now);
            }
    }
    if (lost > 0)
        brisq::console::warning("The IPN server's listener was not woken " + std::to_string(lost) +
                                    " times when a place was freed; its sweep looked for room instead",
                                "WARNING");
    if (failure) std::rethrow_exception(failure);
}

admission_ticket::~admission_ticket() { admitted(); }

void admission_ticket::enter(admission::stage s, admission::cut_function cut) {
    // What it has sent so far is known at once, not at the next sweep: a peer whose handshake has
    // come whole ranks above one that sent a few bytes of it from the moment it moves on.
    if (registry_) registry_->move(it_, s, std::move(cut), bytes_passed(socket_));
}

void admission_ticket::enter(admission::stage s) {
    // What has come so far is known at once: a byte that comes after it went idle ends its idleness.
    if (registry_) registry_->move(it_, s, std::nullopt, bytes_passed(socket_));
}

void admission_ticket::hold(std::size_t bytes) {
    if (registry_) registry_->hold(it_, bytes);
}

void admission_ticket::admitted() {
    if (auto* r = std::exchange(registry_, nullptr)) r->release(it_);
}

}  // namespace brisq::ipn
