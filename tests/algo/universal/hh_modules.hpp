#pragma once

// The HH modules that read one another, on one harness: the ETH rate, adapter A's account, the
// DEX position, the balance, the hedger, the result, the snapshots and the liquidity module, in
// the algorithm's construction order. Adapter A is offline (the test sets its mirrors; ETH at
// 2500 USD) or, for the hedger's orders, a simulated adapter over TLS; adapter B, the DEX, is a
// simulated adapter over TLS or, for tests that set its mirrors directly, offline as well.

#include <memory>
#include <string>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "algo/universal/ruverudu_hedger.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "algo/universal/ruverudu_raredizeve.hpp"
#include "algo/universal/ruverudu_result.hpp"
#include "algo/universal/ruverudu_snapshot.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

struct hh_modules {
    enum class dex { linked, offline };
    enum class exchange { linked, offline };

    module_harness h;
    adapter_link* link_a = nullptr;
    adapters::Client* a = nullptr;
    adapter_link* link = nullptr;
    adapters::Client* b = nullptr;
    std::shared_ptr<algo::universal::RuveruduETHRate> rate;
    std::shared_ptr<algo::universal::RuveruduAccount> account_a;
    std::shared_ptr<algo::universal::RuveruduPositionDEX> position;
    std::shared_ptr<algo::universal::RuveruduBalance> balance;
    std::shared_ptr<algo::universal::RuveruduHedger> hedger;
    std::shared_ptr<algo::universal::RuveruduResult> result;
    std::shared_ptr<algo::universal::RuveruduSnapshot> snapshot;
    std::shared_ptr<algo::universal::RuveruduRaredizeve> liquidity;

    // With start_liquidity false the liquidity module is built but not started.
    explicit hh_modules(dex kind = dex::linked, bool start_liquidity = true, exchange a_kind = exchange::offline) {
        if (a_kind == exchange::linked) {
            link_a = &h.linked_client(Letter::A);
            a = link_a->client.get();
        } else {
            a = h.offline_client(Letter::A);
        }
        if (kind == dex::linked) {
            link = &h.linked_client(Letter::B);
            b = link->client.get();
        } else {
            b = h.offline_client(Letter::B);
        }
        build(start_liquidity);
        a->index_price.set(2500.0);
        h.cycle(rate);
        if (link_a) link_a->set_operative(true);
        if (link) link->set_operative(true);
    }

    // A program restart: the modules are built again on a new Cloud, which loads what the old
    // one stored; the clients stay as they are.
    void restart(bool start_liquidity = true) {
        rate.reset();
        account_a.reset();
        position.reset();
        balance.reset();
        hedger.reset();
        result.reset();
        snapshot.reset();
        liquidity.reset();
        h.restart();
        build(start_liquidity);
    }

    void build(bool start_liquidity) {
        rate = h.make<algo::universal::RuveruduETHRate>(a, b);
        account_a = h.make<algo::universal::RuveruduAccount>(a);
        position = h.make<algo::universal::RuveruduPositionDEX>(b);
        balance = h.make<algo::universal::RuveruduBalance>(a, b);
        hedger = h.make<algo::universal::RuveruduHedger>(a, b);
        result = h.make<algo::universal::RuveruduResult>();
        snapshot = h.make<algo::universal::RuveruduSnapshot>();
        liquidity = h.make<algo::universal::RuveruduRaredizeve>(a, b);
        h.start(rate);
        h.start(account_a);
        h.start(position);
        h.start(balance);
        h.start(hedger, balance);
        h.start(result);
        h.start(snapshot);
        if (start_liquidity) h.start(liquidity);
    }

    // One HH cycle of these modules, in the algorithm's order.
    void cycle(int times = 1) {
        for (int i = 0; i < times; ++i) {
            h.cycle(rate);
            h.cycle(position);
            h.cycle(balance);
            h.cycle(hedger);
            h.cycle(result);
            h.cycle(snapshot);
            h.cycle(liquidity);
        }
    }
};

}  // namespace brisq::test
