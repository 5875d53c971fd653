#include "ipn/admission.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "core/clock.hpp"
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

// An HTTPS connection (being read, or waiting for its next request) and a WebSocket waiting for its
// login are as far on as each other; an idle one gives way before either (see enter()).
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

void admission::configure(std::size_t limit, std::size_t share, clock::duration deadline) {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(limit, 1);
    share_ = std::clamp<std::size_t>(share != 0 ? share : limit_ / 4, 1, limit_);
    closing_allowance_ = std::clamp<std::size_t>(limit_ / 8, 1, 64);
    deadline_ = deadline;
}

std::size_t admission::count() {
    std::lock_guard lock(mutex_);
    return open_.size() + closing_.size();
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

std::unique_ptr<admission_ticket> admission::enter(peer_source const& source, int socket) {
    cut_function cut;
    std::string said;
    std::unique_ptr<admission_ticket> ticket;
    auto const passed = bytes_passed(socket).value_or(passed_bytes{});  // a system call: outside the lock
    {
        std::lock_guard lock(mutex_);
        // The listener waits for room (may_accept()); one that comes all the same would pass the bound.
        if (!room_to_accept()) return nullptr;
        auto const now = brisq::clock::steady_now();
        auto const found = sources_.find(source);
        source_places* const places = found != sources_.end() ? &found->second : nullptr;
        std::size_t const own = places ? places->members.size() : 0;
        bool const at_share = own >= share_;
        bool const at_cap = open_.size() >= limit_;

        // The candidates to close: the address's own at its share; else, at the cap, those of the
        // addresses that hold most, the new one counted with its own. The new one is one of them
        // where its address is.
        std::vector<source_places*> from;
        bool newcomer_in = at_share;
        if (at_share) {
            from.push_back(places);
        } else if (at_cap) {
            std::size_t most = own + 1;
            for (auto& [s, p] : sources_) most = std::max(most, p.members.size());
            for (auto& [s, p] : sources_)
                if (p.members.size() + (&p == places ? 1 : 0) == most) from.push_back(&p);
            newcomer_in = own + 1 == most;
        }

        // Lowest first: past its deadline, idle between two requests, stopped, earlier stage, fewer
        // bytes, moved longest ago, oldest. A connection whose peer has sent anything has begun its
        // TLS handshake, whether or not it has been read yet.
        auto key = [&](entry const& e) {
            return std::make_tuple(e.overdue ? 0 : 1, e.at == stage::idle ? 0 : 1,
                                   now - e.progress_at >= still_moving ? 0 : 1,
                                   std::max(stage_rank(e.at), e.transferred > 0 ? 1 : 0), e.transferred,
                                   e.progress_at, e.accepted);
        };
        entry newcomer;
        newcomer.number = ++numbered_;
        newcomer.accepted = newcomer.progress_at = now;
        newcomer.transferred = passed.total();
        newcomer.received = passed.received;
        newcomer.socket = socket;
        list::iterator victim = open_.end();
        bool shed = false;
        auto pick = [&] {
            victim = open_.end();
            std::optional<decltype(key(newcomer))> best;
            if (newcomer_in) best = key(newcomer);
            shed = newcomer_in;
            for (auto* p : from)
                for (auto const it : p->members)
                    if (!best || key(*it) <= *best) {
                        best = key(*it);
                        victim = it;
                        shed = false;
                    }
        };
        if (!from.empty()) pick();
        // The one picked is looked at once more before it goes: one whose peer has sent or taken
        // bytes since the last sweep (a handshake that has just come in, the next request of one
        // that was idle) is not the one.
        for (int looks = 0; looks < 4 && victim != open_.end(); ++looks) {
            auto const seen = bytes_passed(victim->socket);
            if (!seen || !look(*victim, *seen, now)) break;
            pick();
        }

        // What can throw comes first (the report, the copy of the cut, the new one's place in the
        // list, its ticket, its place among its address's); the registry changes only after it.
        if (shed) {
            said = closed_report(now, source, true, nullptr, at_share);
            reported(now, !said.empty());
        } else {
            if (victim != open_.end()) {
                said = closed_report(now, victim->from->source, false, &*victim, at_share);
                cut = victim->cut;
            }
            list fresh;
            fresh.push_back(newcomer);
            auto const it = fresh.begin();
            ticket.reset(new admission_ticket(it, socket));
            source_places* home = places;
            if (home) {
                home->members.reserve(home->members.size() + 1);
            } else {
                std::vector<list::iterator> members;
                members.reserve(1);
                home = &sources_.try_emplace(source, source_places{source, std::move(members)}).first->second;
            }

            // Nothing throws from here on. The new one joins its address before the one it replaces
            // leaves it: an address whose last one that was keeps its entry.
            open_.splice(open_.end(), fresh);
            it->from = home;
            it->slot = home->members.size();
            home->members.push_back(it);
            if (victim != open_.end()) {
                victim->closing = true;
                leave_source(victim);
                closing_.splice(closing_.end(), open_, victim);
                reported(now, !said.empty());
            }
            ticket->registry_ = this;
        }
    }
    if (cut) cut(reason::cap);
    if (!said.empty() && report) report(said);
    return ticket;
}

std::string admission::closed_report(clock::time_point now, peer_source const& from, bool newcomer,
                                     entry const* closed, bool for_share) const {
    if (reported_at_ != clock::time_point{} && now - reported_at_ < report_interval) return {};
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
    if (closed_since_report_ > 0)
        said += "; " + std::to_string(closed_since_report_) + " closed to make room since the last report";
    return said;
}

void admission::reported(clock::time_point now, bool said) noexcept {
    if (!said) {
        ++closed_since_report_;
        return;
    }
    reported_at_ = now;
    closed_since_report_ = 0;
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
    {
        std::lock_guard lock(mutex_);
        if (!it->closing && !it->overdue) {
            it->at = to;
            if (cut) it->cut = std::move(*cut);
            it->progress_at = brisq::clock::steady_now();
            if (seen) {
                it->transferred = seen->total();
                it->received = seen->received;
            }
            return;
        }
        // The same owner has been told already.
        if (!cut) return;
        // Past its deadline or told to make room: the new owner is told too. One past its deadline
        // keeps its place until it has closed, and may still be closed to make room.
        if (!it->closing) {
            it->at = to;
            it->cut = *cut;
        }
        why = it->closing ? reason::cap : reason::deadline;
    }
    if (*cut) (*cut)(why);
}

void admission::release(list::iterator it) {
    std::function<void()> resume;
    cut_function gone;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        gone = std::move(it->cut);
        if (it->closing) {
            closing_.erase(it);
        } else {
            leave_source(it);
            open_.erase(it);
        }
        if (waiting_ && room_to_accept()) resume.swap(waiting_);
    }
    if (resume) resume();
}

void admission::sweep(clock::time_point now) {
    // Those past their deadline, by number, with their cuts: those told to close to make room too,
    // should that word not have reached one. And the sockets to look at, whose looks are system
    // calls made outside the lock; the connections keep their order in the list, so each finds its
    // own again by number. Everything is allocated before the first is marked past its deadline:
    // one marked is one told, or one tried again at the next sweep.
    std::vector<list::iterator> overdue;
    std::vector<std::pair<std::uint64_t, cut_function>> due;
    std::vector<std::uint64_t> untold;
    std::vector<std::pair<std::uint64_t, int>> sockets;
    std::vector<std::optional<passed_bytes>> seen;
    {
        std::lock_guard lock(mutex_);
        overdue.reserve(open_.size() + closing_.size());
        sockets.reserve(open_.size());
        seen.resize(open_.size());
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (!it->overdue && now - it->accepted >= deadline_) overdue.push_back(it);
            sockets.emplace_back(it->number, it->socket);
        }
        for (auto it = closing_.begin(); it != closing_.end(); ++it)
            if (!it->overdue && now - it->accepted >= deadline_) overdue.push_back(it);
        due.reserve(overdue.size());
        untold.reserve(overdue.size());
        for (auto const it : overdue) due.emplace_back(it->number, it->cut);
        for (auto const it : overdue) it->overdue = true;
    }
    // Each is told, whatever another's cut throws; the first throw is passed on once the sweep is
    // done, and those whose cut threw are told at the next one.
    std::exception_ptr failure;
    for (auto& [number, cut] : due) {
        try {
            if (cut) cut(reason::deadline);
        } catch (...) {
            if (!failure) failure = std::current_exception();
            untold.push_back(number);
        }
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) seen[i] = bytes_passed(sockets[i].second);
    std::sort(untold.begin(), untold.end());
    {
        std::lock_guard lock(mutex_);
        std::size_t i = 0;
        for (auto& e : open_) {
            if (std::binary_search(untold.begin(), untold.end(), e.number)) e.overdue = false;
            while (i < sockets.size() && sockets[i].first < e.number) ++i;
            if (i == sockets.size() || sockets[i].first != e.number || !seen[i]) continue;
            look(e, *seen[i], now);
        }
        if (!untold.empty())
            for (auto& e : closing_)
                if (std::binary_search(untold.begin(), untold.end(), e.number)) e.overdue = false;
    }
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

void admission_ticket::admitted() {
    if (auto* r = std::exchange(registry_, nullptr)) r->release(it_);
}

}  // namespace brisq::ipn
