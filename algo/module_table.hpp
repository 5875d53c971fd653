#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/console.hpp"

namespace brisq::algo {

namespace table {

template <class T, class = void>
struct is_complete : std::false_type {};
template <class T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// A module class has landed once it derives from Module. Until then it is only declared, or it
// holds its Cloud keys and says so with `static constexpr bool pending_module = true;`, and its
// rows are passed over. Any other class in a row fails the build: a module that forgot its base
// must not be skipped quietly. Once it has landed, its rows must fit it, or the build fails.
template <class M>
constexpr bool landed() {
    if constexpr (is_complete<M>::value) {
        if constexpr (std::is_base_of_v<universal::Module, M>) {
            return true;
        } else {
            static_assert(requires { M::pending_module; },
                          "a module class must derive from universal::Module (or, while it holds only its "
                          "Cloud keys, declare pending_module)");
            return false;
        }
    } else {
        return false;
    }
}

// A sibling's Cloud field handed to run(), looked up by key when the module starts.
template <class T>
struct field_ref {
    std::string key;
};

// An argument that is null on purpose (a module of one instrument takes no second leg).
template <class T>
struct nullable {
    T value;
};

template <class T>
field_ref<T> field(std::string key) {
    return {std::move(key)};
}

template <class T>
nullable<std::shared_ptr<T>> none() {
    return {nullptr};
}

template <class A>
struct resolved {
    using type = A;
};
template <class T>
struct resolved<field_ref<T>> {
    using type = std::shared_ptr<CloudField<T>>;
};
template <class T>
struct resolved<nullable<T>> {
    using type = T;
};
template <class A>
using resolved_t = typename resolved<std::remove_cvref_t<A>>::type;

}  // namespace table

// The modules an algorithm builds, starts and steps, in its three fixed orders. The algorithm
// writes each order as a list of rows (build, start, step); rows of modules that have not
// landed yet cost nothing. A module that has landed is built only when every sibling it takes
// was built, started only when every field and sibling its run() takes or looks up exists, and stepped
// only once started.
class module_table {
public:
    explicit module_table(std::shared_ptr<universal::Cloud> cloud_) : cloud(std::move(cloud_)) {}

    template <class M, class... Args>
    void build(std::shared_ptr<M>& slot, std::string const& name, Args const&... args) {
        if constexpr (table::landed<M>()) {
            static_assert(std::is_constructible_v<M, std::shared_ptr<universal::Cloud>, table::resolved_t<Args>...>,
                          "the module's constructor does not take the arguments of its construction row");
            std::string missing;
            (check(args, missing), ...);
            if (!missing.empty()) {
                console::warning("Module " + name + " is not built: it takes " + missing + ", which is not available",
                                 "WARNING");
                return;
            }
            slot = std::make_shared<M>(cloud, resolve(args)...);
            names[slot.get()] = name;
            built.push_back(name);
        } else {
            (void)slot;
            ((void)args, ...);
            waiting.push_back(name);
        }
    }

    template <class M, class... Args>
    void start(std::shared_ptr<M> const& slot, Args const&... args) {
        if constexpr (table::landed<M>()) {
            static_assert(requires(M& m) { m.run(std::declval<table::resolved_t<Args>>()...); },
                          "the module's run() does not take the arguments of its run row");
            if (!slot) return;
            std::string missing;
            (check(args, missing), ...);
            for (auto const& key : slot->needed_fields())
                if (!cloud->has_field(key)) note(missing, "the field <" + key + ">");
            if (!missing.empty()) {
                console::warning("Module " + names[slot.get()] + " is not started: it takes " + missing +
                                     ", which is not available",
                                 "WARNING");
                return;
            }
            slot->begin();
            slot->run(resolve(args)...);
            started.insert(slot.get());
        } else {
            (void)slot;
            ((void)args, ...);
        }
    }

    // A row of the cycle: routine() of a started module.
    template <class M>
    void step(std::shared_ptr<M> const& slot) {
        if constexpr (table::landed<M>()) {
            static_assert(requires(M& m) { m.routine(); }, "the module has no routine() for its cycle row");
            if (slot && started.count(slot.get())) cycle.push_back({slot.get(), &call_routine<M>});
        } else {
            (void)slot;
        }
    }

    // The same with routine_main(), for the one module stepped through it.
    template <class M>
    void step_main(std::shared_ptr<M> const& slot) {
        if constexpr (table::landed<M>()) {
            static_assert(requires(M& m) { m.routine_main(); }, "the module has no routine_main() for its cycle row");
            if (slot && started.count(slot.get())) cycle.push_back({slot.get(), &call_routine_main<M>});
        } else {
            (void)slot;
        }
    }

    // Steps each module of the cycle once, in order; the first exception ends the cycle.
    void run_cycle() const {
        for (auto const& s : cycle) s.fn(s.module);
    }

    std::size_t cycle_length() const { return cycle.size(); }

    std::vector<std::string> built;    // names, in construction order
    std::vector<std::string> waiting;  // rows of module classes that have not landed yet

private:
    struct cycle_step {
        void* module;
        void (*fn)(void*);
    };

    template <class M>
    static void call_routine(void* m) {
        static_cast<M*>(m)->routine();
    }
    template <class M>
    static void call_routine_main(void* m) {
        static_cast<M*>(m)->routine_main();
    }

    // A sibling module must have been built and a sibling's field registered; clients,
    // labels and arguments that are null on purpose pass as they are.
    template <class T>
    void check(std::shared_ptr<T> const& sibling, std::string& missing) const {
        if (!sibling) note(missing, "a sibling module");
    }
    template <class T>
    void check(table::field_ref<T> const& f, std::string& missing) const {
        if (!cloud->has_field(f.key)) note(missing, "the field <" + f.key + ">");
    }
    template <class A>
    void check(A const&, std::string&) const {}

    static void note(std::string& missing, std::string const& what) {
        if (!missing.empty()) missing += " and ";
        missing += what;
    }

    template <class T>
    std::shared_ptr<CloudField<T>> resolve(table::field_ref<T> const& f) const {
        return cloud->get_field<T>(f.key);
    }
    template <class T>
    T const& resolve(table::nullable<T> const& n) const {
        return n.value;
    }
    template <class A>
    A const& resolve(A const& arg) const {
        return arg;
    }

    std::shared_ptr<universal::Cloud> cloud;
    std::map<void const*, std::string> names;
    std::set<void const*> started;
    std::vector<cycle_step> cycle;
};

}  // namespace brisq::algo
