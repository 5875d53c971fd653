#pragma once

// The HH modules on offline clients in a steady monitoring cycle (ETH at 2500 USD, a DEX
// wallet of USDC and WETH, an open position in range), and one benchmark of a module's routine().

#include <benchmark/benchmark.h>

#include <memory>

#include "tests/algo/universal/hh_modules.hpp"

namespace brisq::bench {

struct hh_steady : test::hh_modules {
    hh_steady() : hh_modules(dex::offline) {
        a->equity_mark.set(1000.0);
        {
            auto wallets = b->consistent_wallets();
            (*wallets)["USDC"] = 1000.0;
            (*wallets)["WETH"] = 0.4;
        }
        b->operative.set(true);
        b->position_id.set(42);
        b->position_amount0.set(0.3);
        b->position_amount1.set(750.0);
        b->position_fee0.set(0.001);
        b->position_fee1.set(2.5);
        liquidity->switch_on->set(true);
        cycle(3);
    }
};

// One routine() of the module that `member` names, cycle after cycle.
template <auto member>
void routine(benchmark::State& state) {
    hh_steady m;
    auto const& module = m.*member;
    for (auto _ : state) module->routine();
}

}  // namespace brisq::bench
