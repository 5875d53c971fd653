#include "ipn/admission.hpp"

#include <algorithm>
#include <utility>
#include <vector>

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

}  // namespace

void admission::configure(std::size_t limit, clock::duration deadline) {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(limit, 1);
    deadline_ = deadline;
    grace_ = std::min<clock::duration>(default_grace, deadline / 4);
}

bool admission::has_room() {
    std::lock_guard lock(mutex_);
    return count_ < limit_;
}

std::size_t admission::count() {
    std::lock_guard lock(mutex_);
    return count_;
}

bool admission::pick_for_cap(clock::time_point now, cut_function& cut, stage& at, clock::duration& waited,
                             std::optional<clock::time_point>& retry_at) {
    for (auto& l : stages_) {
        if (l.empty()) continue;
        // A stage's first is the first to have come to it, and in all but rare turns the oldest.
        // A later stage is never reached past a connection that has not yet had its grace: the
        // further on, the longer a connection keeps its place.
        auto const it = l.begin();
        if (now - it->accepted < grace_) {
            retry_at = it->accepted + grace_;
            return false;
        }
        it->closing = true;
        it->why = reason::cap;
        cut = it->cut;
        at = it->at;
        waited = now - it->accepted;
        closing_.splice(closing_.end(), l, it);
        return true;
    }
    return false;  // every one counted is closing already, or still in its grace
}

admission::room admission::when_room(std::function<void()> accept) {
    cut_function cut;
    std::string said;
    room found;
    {
        std::lock_guard lock(mutex_);
        if (count_ < limit_) {
            found.now = true;
            return found;
        }
        waiting_ = std::move(accept);
        stage at{};
        clock::duration waited{};
        auto const now = clock::now();
        std::optional<clock::time_point> retry_at;
        if (!pick_for_cap(now, cut, at, waited, retry_at)) {
            // Unless one is closing already, no place comes before the oldest has had its grace.
            if (closing_.empty()) found.retry_at = retry_at;
            return found;
        }
        if (reported_at_ == clock::time_point{} || now - reported_at_ >= report_interval) {
            auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
            said = "The IPN server holds " + std::to_string(limit_) +
                   " connections not yet admitted, its cap: for each new one the oldest of those that have "
                   "come least far is closed (this one: " + describe(at) + ", open for " + std::to_string(ms) + " ms)";
            if (closed_since_report_ > 0)
                said += "; " + std::to_string(closed_since_report_) + " closed at the cap since the last report";
            reported_at_ = now;
            closed_since_report_ = 0;
        } else {
            ++closed_since_report_;
        }
    }
    if (cut) cut(reason::cap);
    if (!said.empty() && report) report(said);
    return found;
}

void admission::cancel_wait() {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(waiting_);
}

std::unique_ptr<admission_ticket> admission::enter() {
    std::lock_guard lock(mutex_);
    auto& l = stages_[static_cast<std::size_t>(stage::detect)];
    l.push_back(entry{stage::detect, clock::now(), {}, false, reason::deadline});
    ++count_;
    return std::unique_ptr<admission_ticket>(new admission_ticket(*this, std::prev(l.end())));
}

void admission::move(list::iterator it, stage to, cut_function cut) {
    reason why{};
    {
        std::lock_guard lock(mutex_);
        if (!it->closing) {
            auto& l = stages_[static_cast<std::size_t>(to)];
            l.splice(l.end(), stages_[static_cast<std::size_t>(it->at)], it);
            it->at = to;
            it->cut = std::move(cut);
            return;
        }
        why = it->why;
    }
    if (cut) cut(why);
}

void admission::release(list::iterator it) {
    std::function<void()> resume;
    cut_function gone;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        gone = std::move(it->cut);
        (it->closing ? closing_ : stages_[static_cast<std::size_t>(it->at)]).erase(it);
        --count_;
        if (waiting_ && count_ < limit_) resume.swap(waiting_);
    }
    if (resume) resume();
}

void admission::sweep(clock::time_point now) {
    std::vector<cut_function> due;
    {
        std::lock_guard lock(mutex_);
        for (auto& l : stages_) {
            for (auto it = l.begin(); it != l.end();) {
                auto const next = std::next(it);
                if (now - it->accepted >= deadline_) {
                    it->closing = true;
                    it->why = reason::deadline;
                    due.push_back(it->cut);
                    closing_.splice(closing_.end(), l, it);
                }
                it = next;
            }
        }
    }
    for (auto& cut : due)
        if (cut) cut(reason::deadline);
}

admission_ticket::~admission_ticket() { admitted(); }

void admission_ticket::enter(admission::stage s, admission::cut_function cut) {
    if (registry_) registry_->move(it_, s, std::move(cut));
}

void admission_ticket::admitted() {
    if (auto* r = std::exchange(registry_, nullptr)) r->release(it_);
}

}  // namespace brisq::ipn
