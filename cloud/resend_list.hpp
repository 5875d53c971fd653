#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "messaging/event_pipe.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

// A change callback (or notify hook) that publishes the field's current value as the
// broadcast event Ev, built from the value.
template <class Ev, class T>
std::function<void(CloudField<T>*)> broadcast_hook() {
    return [](CloudField<T>* field) { messaging::evloop::notify(Ev(field->get()).raw_event()); };
}

// The fields a module re-sends, in its fixed order, when a dashboard client connects (bus
// type 41). A field with both hooks is re-sent by notify() alone, so a re-send repeats no
// journal entry. A module keeps one list beside its fields, adds each field as it registers
// it, and calls subscribe() in its run().
class ResendList {
public:
    static constexpr messaging::mt client_connected{41};

    template <class T>
    std::shared_ptr<CloudField<T>> const& add(std::shared_ptr<CloudField<T>> const& field) {
        entries->push_back([field] { field->callback(); });
        return field;
    }

    template <class T>
    std::shared_ptr<CloudField<T>> const& add_notify(std::shared_ptr<CloudField<T>> const& field) {
        entries->push_back([field] { field->notify(); });
        return field;
    }

    // Re-sends every field in the order they were added.
    void resend() const {
        for (auto const& e : *entries) e();
    }

    // Re-sends on every client connection, on the pipe's thread; add every field first. The
    // pipe may outlive the module: the handler then does nothing.
    void subscribe(messaging::event_pipe& pipe) const {
        std::weak_ptr<std::vector<std::function<void()>>> weak = entries;
        pipe.subscribe(client_connected, [weak](std::shared_ptr<const messaging::raw_event> const&) {
            if (auto list = weak.lock())
                for (auto const& e : *list) e();
        });
    }

private:
    std::shared_ptr<std::vector<std::function<void()>>> entries =
        std::make_shared<std::vector<std::function<void()>>>();
};

}  // namespace brisq::algo::universal
