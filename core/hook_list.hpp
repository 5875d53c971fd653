#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brisq {

// The registration of one hook: remove() takes the hook out of its list (a no-op once the list
// is gone or the hook was removed). Dropping a handle leaves the hook in place.
class hook_handle {
public:
    hook_handle() = default;
    explicit hook_handle(std::function<void()> remover) : remover_(std::move(remover)) {}

    void remove() {
        if (auto r = std::exchange(remover_, nullptr)) r();
    }
    explicit operator bool() const { return static_cast<bool>(remover_); }

private:
    std::function<void()> remover_;
};

// Hooks called in the order they were added. Adding and removing copy the list, so callers walk
// a snapshot with no lock held: a hook may add or remove hooks, and a removed hook may still
// finish a call that had begun.
template <class F>
class HookList {
public:
    HookList() = default;
    HookList(HookList const&) = delete;
    HookList& operator=(HookList const&) = delete;

    hook_handle add(F hook) {
        std::uint64_t const id = next_id();
        {
            std::lock_guard lock(state_->mutex);
            auto next = std::make_shared<entries>(*state_->list);
            next->emplace_back(id, std::move(hook));
            state_->list = std::move(next);
        }
        std::weak_ptr<state> weak = state_;
        return hook_handle([weak, id] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                auto next = std::make_shared<entries>();
                for (auto const& e : *s->list)
                    if (e.first != id) next->push_back(e);
                s->list = std::move(next);
            }
        });
    }

    template <class... Args>
    void operator()(Args&&... args) const {
        auto const list = snapshot();
        for (auto const& e : *list) e.second(args...);
    }

    std::size_t size() const { return snapshot()->size(); }

private:
    using entries = std::vector<std::pair<std::uint64_t, F>>;
    struct state {
        std::mutex mutex;
        std::shared_ptr<entries const> list = std::make_shared<entries const>();
    };

    std::shared_ptr<entries const> snapshot() const {
        std::lock_guard lock(state_->mutex);
        return state_->list;
    }
    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }

    std::shared_ptr<state> state_ = std::make_shared<state>();
};

}  // namespace brisq
