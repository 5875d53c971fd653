#include "ipn/admission.hpp"

#include <algorithm>
#include <cstdio>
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
    }
    return "";
}

// An HTTPS connection (being read, or waiting for its next request) and a WebSocket waiting for its
// login are as far on as each other.
int stage_rank(admission::stage s) { return s == admission::stage::websocket ? 2 : static_cast<int>(s); }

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
    auto const sent = bytes_transferred(socket).value_or(0);  // a system call: outside the lock
    {
        std::lock_guard lock(mutex_);
        auto const now = brisq::clock::steady_now();
        auto& places = sources_[source];
        places.source = source;
        bool const at_share = places.members.size() >= share_;
        bool const at_cap = open_.size() >= limit_;

        // The candidates to close: the address's own at its share; else, at the cap, those of the
        // addresses that hold most, the new one counted with its own. The new one is one of them
        // where its address is.
        std::vector<source_places*> from;
        if (at_share) {
            from.push_back(&places);
        } else if (at_cap) {
            std::size_t most = places.members.size() + 1;
            for (auto& [s, p] : sources_) most = std::max(most, p.members.size());
            for (auto& [s, p] : sources_)
                if (p.members.size() + (&p == &places ? 1 : 0) == most) from.push_back(&p);
        }
        bool const newcomer_in = at_share || std::find(from.begin(), from.end(), &places) != from.end();

        // Lowest first: past its deadline, stopped, earlier stage, fewer bytes, moved longest ago,
        // oldest. A connection whose peer has sent anything has begun its TLS handshake, whether or
        // not it has been read yet.
        auto key = [&](entry const& e) {
            return std::make_tuple(e.overdue ? 0 : 1, now - e.progress_at >= still_moving ? 0 : 1,
                                   std::max(stage_rank(e.at), e.transferred > 0 ? 1 : 0), e.transferred,
                                   e.progress_at, e.accepted);
        };
        entry const newcomer{++numbered_, stage::detect, now, now, sent, socket, {}, nullptr, 0, false, false};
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
        // bytes since the last sweep (a handshake that has just come in) is not the one.
        for (int looks = 0; looks < 4 && victim != open_.end(); ++looks) {
            auto const now_sent = bytes_transferred(victim->socket);
            if (!now_sent || *now_sent == victim->transferred) break;
            victim->transferred = *now_sent;
            victim->progress_at = now;
            pick();
        }

        if (shed) {
            said = note_closed(now, places, true, nullptr, at_share);
            if (places.members.empty()) sources_.erase(source);
        } else {
            if (victim != open_.end()) {
                said = note_closed(now, *victim->from, false, &*victim, at_share);
                cut = victim->cut;
                victim->closing = true;
                leave_source(victim);
                closing_.splice(closing_.end(), open_, victim);
            }
            // Looked up again: the one closed may have been its address's last.
            auto& home = sources_[source];
            home.source = source;
            open_.push_back(newcomer);
            auto const it = std::prev(open_.end());
            it->from = &home;
            it->slot = home.members.size();
            home.members.push_back(it);
            ticket.reset(new admission_ticket(*this, it, socket));
        }
    }
    if (cut) cut(reason::cap);
    if (!said.empty() && report) report(said);
    return ticket;
}

std::string admission::note_closed(clock::time_point now, source_places const& from, bool newcomer, entry const* closed,
                                   bool for_share) {
    if (reported_at_ != clock::time_point{} && now - reported_at_ < report_interval) {
        ++closed_since_report_;
        return {};
    }
    std::string said;
    if (for_share)
        said = "The address " + from.source.text() + " holds its share of " + std::to_string(share_) +
               " connections not yet admitted: for each new one from it, the one of them that has done least is closed";
    else
        said = "The IPN server holds its cap of " + std::to_string(limit_) +
               " connections not yet admitted: for each new one, the one that has done least of the address that "
               "holds most is closed";
    if (newcomer) {
        said += " (this time the new one, from " + from.source.text() + ")";
    } else {
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - closed->accepted).count();
        said += " (this time one from " + from.source.text() + ": " + describe(closed->at) +
                (closed->overdue ? ", past its deadline" : "") + ", open for " + std::to_string(ms) + " ms)";
    }
    if (closed_since_report_ > 0)
        said += "; " + std::to_string(closed_since_report_) + " closed to make room since the last report";
    reported_at_ = now;
    closed_since_report_ = 0;
    return said;
}

void admission::leave_source(list::iterator it) {
    auto* const p = it->from;
    if (!p) return;
    auto& members = p->members;
    members[it->slot] = members.back();
    members[it->slot]->slot = it->slot;
    members.pop_back();
    it->from = nullptr;
    if (members.empty()) sources_.erase(p->source);
}

void admission::move(list::iterator it, stage to, cut_function cut, std::optional<std::uint64_t> transferred) {
    reason why{};
    {
        std::lock_guard lock(mutex_);
        if (!it->closing && !it->overdue) {
            it->at = to;
            it->cut = std::move(cut);
            it->progress_at = brisq::clock::steady_now();
            if (transferred) it->transferred = *transferred;
            return;
        }
        // Past its deadline or told to make room: the new owner is told too. One past its deadline
        // keeps its place until it has closed, and may still be closed to make room.
        if (!it->closing) {
            it->at = to;
            it->cut = cut;
        }
        why = it->closing ? reason::cap : reason::deadline;
    }
    if (cut) cut(why);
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
    std::vector<cut_function> due;
    // The looks at the sockets are system calls, made outside the lock; the connections keep their
    // order in the list, so the figures find theirs again by number.
    std::vector<std::pair<std::uint64_t, int>> sockets;
    {
        std::lock_guard lock(mutex_);
        sockets.reserve(open_.size());
        for (auto& e : open_) {
            if (!e.overdue && now - e.accepted >= deadline_) {
                e.overdue = true;
                due.push_back(e.cut);
            }
            sockets.emplace_back(e.number, e.socket);
        }
    }
    for (auto& cut : due)
        if (cut) cut(reason::deadline);
    std::vector<std::optional<std::uint64_t>> seen(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) seen[i] = bytes_transferred(sockets[i].second);
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    for (auto& e : open_) {
        while (i < sockets.size() && sockets[i].first < e.number) ++i;
        if (i == sockets.size()) break;
        if (sockets[i].first != e.number || !seen[i] || *seen[i] == e.transferred) continue;
        e.transferred = *seen[i];
        e.progress_at = now;
    }
}

admission_ticket::~admission_ticket() { admitted(); }

void admission_ticket::enter(admission::stage s, admission::cut_function cut) {
    // What it has sent so far is known at once, not at the next sweep: a peer whose handshake has
    // come whole ranks above one that sent a few bytes of it from the moment it moves on.
    if (registry_) registry_->move(it_, s, std::move(cut), bytes_transferred(socket_));
}

void admission_ticket::admitted() {
    if (auto* r = std::exchange(registry_, nullptr)) r->release(it_);
}

}  // namespace brisq::ipn
