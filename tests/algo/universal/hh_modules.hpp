#pragma once

// The HH modules that read one another, on one harness: the ETH rate, adapter A's account, the
// DEX position, the balance and the liquidity module, in the algorithm's construction order.
// Adapter A is offline (the test sets its mirrors; ETH at 2500 USD); adapter B, the DEX, is a
// simulated adapter over TLS or, for tests that set its mirrors directly, offline as well.

#include <memory>
#include <string>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "algo/universal/ruverudu_raredizeve.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

struct hh_modules {
    enum class dex { linked, offline };

    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapter_link* link = nullptr;
    adapters::Client* b = nullptr;
    std::shared_ptr<algo::universal::RuveruduETHRate> rate;
    std::shared_ptr<algo::universal::RuveruduAccount> account_a;
    std::shared_ptr<algo::universal::RuveruduPositionDEX> position;
    std::shared_ptr<algo::universal::RuveruduBalance> balance;
    std::shared_ptr<algo::universal::RuveruduRaredizeve> liquidity;

    // With start_liquidity false the liquidity module is built but not started.
    explicit hh_modules(dex kind = dex::linked, bool start_liquidity = true) {
        if (kind == dex::linked) {
            link = &h.linked_client(Letter::B);
            b = link->client.get();
        } else {
            b = h.offline_client(Letter::B);
        }
        rate = h.make<algo::universal::RuveruduETHRate>(a, b);
        account_a = h.make<algo::universal::RuveruduAccount>(a);
        position = h.make<algo::universal::RuveruduPositionDEX>(b);
        balance = h.make<algo::universal::RuveruduBalance>(a, b);
        liquidity = h.make<algo::universal::RuveruduRaredizeve>(a, b);
        h.start(rate);
        h.start(account_a);
        h.start(position);
        h.start(balance);
        if (start_liquidity) h.start(liquidity);
        a->index_price.set(2500.0);
        h.cycle(rate);
        if (link) link->set_operative(true);
    }

    // One HH cycle of these modules, in the algorithm's order.
    void cycle(int times = 1) {
        for (int i = 0; i < times; ++i) {
            h.cycle(rate);
            h.cycle(position);
            h.cycle(balance);
            h.cycle(liquidity);
        }
    }
};

}  // namespace brisq::test
