/*
 * Gathers the three adapters' balances into dashboard fields: equity at mark and best price,
 * unrealised P&L, wallet and available balance, each per letter in asset and USD, plus
 * open-position counts and a per-asset summary. The constructor declares every field, sends them
 * on connect in the dashboard's order and names the cold-storage and rate fields it needs. run()
 * fetches those fields and hooks adapter updates, which refresh single values between passes. Each
 * routine() takes a Snapshot of the adapters and runs the numbered steps in order, because later
 * steps read what earlier ones set: best equity reads the wallet, account figures read the USD
 * values, and the sums read the account figures.
 */
#include "algo/universal/account.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/candlebox.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;
using json = nlohmann::json;

namespace {

// Letter names by index: index i of every per-letter array means A, B, C for i = 0, 1, 2, matching
// index_of().
std::array<std::string, 3> const letters{"A", "B", "C"};

// Array index of a letter, or -1 for any other letter; every caller skips its update on -1.
int index_of(Letter letter) {
    switch (letter) {
        case Letter::A: return 0;
        case Letter::B: return 1;
        case Letter::C: return 2;
        default: return -1;
    }
}

bool is_linear_or_inverse(ContractType t) { return t == ContractType::LINEAR || t == ContractType::INVERSE; }

// Pieces of the best-equity lists, which are written by hand in their own spacing. The currency
// comes from an adapter; an amount without a value (no rate yet) is null, as JSON has no NaN.
std::string json_text(std::string const& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }
template <class T>
std::string json_number(currency::Currency<T> const& amount) {
    return amount.isValidNumber() ? amount.as_string() : "null";
}

// Publishes the field's value as an event of one letter.
template <class Ev, class T>
std::function<void(CloudField<T>*)> letter_broadcast(std::string const& letter) {
    // The letter text is captured by value; each event carries it with the field's value at the
    // time of the broadcast.
    return [letter](CloudField<T>* f) { m::evloop::notify(Ev(letter, f->get()).raw_event()); };
}

}  // namespace

// A per-pass copy of each adapter's instrument, exchange account name, contract type and exchange,
// read once at the start of routine() so that every step of one pass decides on the same values.
struct Account::Snapshot {
    // A null instrument means the adapter has none; each step checks it before reading its
    // currency.
    std::array<std::shared_ptr<Instrument>, 3> instrument;
    std::array<std::string, 3> name;
    std::array<ContractType, 3> type{};
    std::array<Exchange, 3> exchange{};

    // Two letters share an exchange account when their names are equal, empty ones included.
    bool share(int x, int y) const { return name[x] == name[y]; }
};

// Declares one figure's fields: the USD sum, the per-letter asset and USD values (both starting at
// initial[i]), the per-letter account values and the per-letter list texts. lists_first only moves
// the list declarations from after the account fields to before the asset fields.
template <class SumEv, class AssetEv, class UsdEv, class AccountEv, class ListEv>
void Account::declare_figure(Figure& f, FigureKeys const& keys, std::array<double, 3> initial, char const* candle_tag,
                             bool lists_first) {
    // Only a figure given a candle_tag also pushes its sum to the candle store; the UPL, wallet
    // and available figures pass nullptr and just broadcast.
    std::function<void(CloudField<USD>*)> sum_broadcast = [candle_tag](CloudField<USD>* field) {
        m::evloop::notify(SumEv(field->get()).raw_event());
        if (candle_tag) candlebox::push(candle_tag, field->get());
    };
    // Every field is declared with resend off; the constructor sends them itself through
    // on_connect in its own order.
    f.sum = declare<USD>(keys.sum, {.initial = 0.0, .broadcast = sum_broadcast, .resend = false});
    auto declare_lists = [&] {
        for (int i = 0; i < 3; ++i)
            f.list[i] = declare<std::string>(
                keys.list[i],
                {.initial = "[]", .broadcast = letter_broadcast<ListEv, std::string>(letters[i]), .resend = false});
    };
    if (lists_first) declare_lists();
    for (int i = 0; i < 3; ++i) {
        f.asset[i] = declare<ASSET>(keys.asset[i], {.initial = initial[i],
                                                    .broadcast = letter_broadcast<AssetEv, ASSET>(letters[i]),
                                                    .resend = false});
        f.usd[i] = declare<USD>(keys.usd[i], {.initial = initial[i],
                                              .broadcast = letter_broadcast<UsdEv, USD>(letters[i]),
                                              .resend = false});
    }
    for (int i = 0; i < 3; ++i)
        f.account[i] = declare<USD>(
            keys.account[i],
            {.initial = 0.0, .broadcast = letter_broadcast<AccountEv, USD>(letters[i]), .resend = false});
    if (!lists_first) declare_lists();
}

// Sends one figure in a fixed order: sum, then asset and USD per letter, then account values and
// lists, the lists first only when lists_first is set.
void Account::resend_figure(Figure const& f, bool lists_first) {
    on_connect(f.sum);
    for (int i = 0; i < 3; ++i) {
        on_connect(f.asset[i]);
        on_connect(f.usd[i]);
    }
    auto lists_ = [&] {
        for (auto const& l : f.list) on_connect(l);
    };
    if (lists_first) lists_();
    for (auto const& a : f.account) on_connect(a);
    if (!lists_first) lists_();
}

// The clients are taken as A, B, C in that order and used by index everywhere; all three must be
// non-null, as every step dereferences them without a check.
Account::Account(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b, adapters::Client* c)
    : Module(std::move(cloud_)), clients{a, b, c} {
    asset_summary = declare<std::string>(
        FIELD_ASSET_SUMMARY, {.initial = "", .broadcast = as<m::ev_broadcast_asset_summary>, .resend = false});

    // Best equity, both UPLs, wallet and available balance start at zero for every letter.
    std::array<double, 3> const zeros{0.0, 0.0, 0.0};
    declare_figure<m::ev_broadcast_eq_best_sum_usd, m::ev_broadcast_eq_best, m::ev_broadcast_eq_best_usd,
                   m::ev_broadcast_acc_eq_best_usd, m::ev_broadcast_eq_best_set>(
        eq_best,
        {FIELD_EQ_BEST_SUM_USD,
         {FIELD_EQ_BEST_A, FIELD_EQ_BEST_B, FIELD_EQ_BEST_C},
         {FIELD_EQ_BEST_A_USD, FIELD_EQ_BEST_B_USD, FIELD_EQ_BEST_C_USD},
         {FIELD_ACC_EQ_BEST_A_USD, FIELD_ACC_EQ_BEST_B_USD, FIELD_ACC_EQ_BEST_C_USD},
         {FIELD_EQ_BEST_SET_A, FIELD_EQ_BEST_SET_B, FIELD_EQ_BEST_SET_C}},
        zeros, "eq_best_sum_usd", false);
    // A's and B's equities are unknown until their adapters report; C's starts at 0.
    declare_figure<m::ev_broadcast_eq_mark_sum_usd, m::ev_broadcast_eq_mark, m::ev_broadcast_eq_mark_usd,
                   m::ev_broadcast_acc_eq_mark_usd, m::ev_broadcast_eq_mark_set>(
        eq_mark,
        {FIELD_EQ_MARK_SUM_USD,
         {FIELD_EQ_MARK_A, FIELD_EQ_MARK_B, FIELD_EQ_MARK_C},
         {FIELD_EQ_MARK_A_USD, FIELD_EQ_MARK_B_USD, FIELD_EQ_MARK_C_USD},
         {FIELD_ACC_EQ_MARK_A_USD, FIELD_ACC_EQ_MARK_B_USD, FIELD_ACC_EQ_MARK_C_USD},
         {FIELD_EQ_MARK_SET_A, FIELD_EQ_MARK_SET_B, FIELD_EQ_MARK_SET_C}},
        {NaN, NaN, 0.0}, "eq_mark_sum_usd", false);

    std::array<std::string, 3> const open_keys{FIELD_SYM_OPEN_A, FIELD_SYM_OPEN_B, FIELD_SYM_OPEN_C};
    std::array<std::string, 3> const warning_keys{FIELD_SYM_OPEN_WARNING_A, FIELD_SYM_OPEN_WARNING_B,
                                                  FIELD_SYM_OPEN_WARNING_C};
    for (int i = 0; i < 3; ++i)
        sym_open[i] = declare<double>(
            open_keys[i], {.initial = 0.0,
                           .broadcast = letter_broadcast<m::exchange::ev_broadcast_sym_open, double>(letters[i]),
                           .resend = false});
    for (int i = 0; i < 3; ++i)
        sym_open_warning[i] = declare<bool>(
            warning_keys[i],
            {.initial = false,
             .broadcast = letter_broadcast<m::exchange::ev_broadcast_sym_open_warn, bool>(letters[i]),
             .resend = false});

    declare_figure<m::ev_broadcast_upl_best_sum_usd, m::ev_broadcast_sym_upl_best_ast, m::ev_broadcast_sym_upl_best_usd,
                   m::ev_broadcast_acc_upl_best_usd, m::ev_broadcast_upl_best_set>(
        upl_best,
        {FIELD_UPL_BEST_SUM_USD,
         {FIELD_UPL_BEST_A, FIELD_UPL_BEST_B, FIELD_UPL_BEST_C},
         {FIELD_UPL_BEST_A_USD, FIELD_UPL_BEST_B_USD, FIELD_UPL_BEST_C_USD},
         {FIELD_ACC_UPL_BEST_A_USD, FIELD_ACC_UPL_BEST_B_USD, FIELD_ACC_UPL_BEST_C_USD},
         {FIELD_UPL_BEST_SET_A, FIELD_UPL_BEST_SET_B, FIELD_UPL_BEST_SET_C}},
        zeros, nullptr, false);
    declare_figure<m::ev_broadcast_upl_mark_sum_usd, m::ev_broadcast_sym_upl_mark_ast, m::ev_broadcast_sym_upl_mark_usd,
                   m::ev_broadcast_acc_upl_mark_usd, m::ev_broadcast_upl_mark_set>(
        upl_mark,
        {FIELD_UPL_MARK_SUM_USD,
         {FIELD_UPL_MARK_A, FIELD_UPL_MARK_B, FIELD_UPL_MARK_C},
         {FIELD_UPL_MARK_A_USD, FIELD_UPL_MARK_B_USD, FIELD_UPL_MARK_C_USD},
         {FIELD_ACC_UPL_MARK_A_USD, FIELD_ACC_UPL_MARK_B_USD, FIELD_ACC_UPL_MARK_C_USD},
         {FIELD_UPL_MARK_SET_A, FIELD_UPL_MARK_SET_B, FIELD_UPL_MARK_SET_C}},
        zeros, nullptr, true);
    declare_figure<m::ev_broadcast_wallet_sum, m::ev_broadcast_wallet_ast, m::ev_broadcast_wallet_usd,
                   m::ev_broadcast_acc_wallet_usd, m::ev_broadcast_wallet_set>(
        wallet,
        {FIELD_WALLET_SUM,
         {FIELD_WALLET_A, FIELD_WALLET_B, FIELD_WALLET_C},
         {FIELD_WALLET_A_USD, FIELD_WALLET_B_USD, FIELD_WALLET_C_USD},
         {FIELD_ACC_WALLET_A_USD, FIELD_ACC_WALLET_B_USD, FIELD_ACC_WALLET_C_USD},
         {FIELD_WALLET_SET_A, FIELD_WALLET_SET_B, FIELD_WALLET_SET_C}},
        zeros, nullptr, false);
    declare_figure<m::ev_broadcast_avl_sum, m::ev_broadcast_avl_ast, m::ev_broadcast_avl_usd,
                   m::ev_broadcast_acc_avl_usd, m::ev_broadcast_avl_set>(
        avl,
        {FIELD_AVL_SUM_USD,
         {FIELD_AVL_A, FIELD_AVL_B, FIELD_AVL_C},
         {FIELD_AVL_A_USD, FIELD_AVL_B_USD, FIELD_AVL_C_USD},
         {FIELD_ACC_AVL_A_USD, FIELD_ACC_AVL_B_USD, FIELD_ACC_AVL_C_USD},
         {FIELD_AVL_SET_A, FIELD_AVL_SET_B, FIELD_AVL_SET_C}},
        zeros, nullptr, false);

    // The dashboard's order differs from the declaration order.
    on_connect(asset_summary);
    resend_figure(eq_mark, false);
    resend_figure(eq_best, false);
    for (auto const& f : sym_open) on_connect(f);
    for (auto const& f : sym_open_warning) on_connect(f);
    resend_figure(upl_best, false);
    // The mark UPL is the one figure that sends its lists before its account values.
    resend_figure(upl_mark, true);
    resend_figure(wallet, false);
    resend_figure(avl, false);

    // These are the six fields run() fetches from the cloud.
    needs({ColdStorage::FIELD_CS_NH, ColdStorage::FIELD_CS_AB, ColdStorage::FIELD_CS_C, UsdRate::FIELD_USD_RATE_AB,
           UsdRate::FIELD_USD_RATE_C, UsdRate::FIELD_STABLE_COIN_RATE});
}

void Account::run() {
    console::log("Module started: Account");
    // Field handles are fetched here, not in the constructor; routine() dereferences the rate and
    // cold-storage handles directly, so it needs run() to have been called first.
    cs_nh = cloud->get_field<ASSET>(ColdStorage::FIELD_CS_NH);
    cs_ab = cloud->get_field<ASSET>(ColdStorage::FIELD_CS_AB);
    cs_c = cloud->get_field<ASSET>(ColdStorage::FIELD_CS_C);
    usd_rate_ab = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_AB);
    usd_rate_c = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_C);
    stable_coin_rate = cloud->get_field<double>(UsdRate::FIELD_STABLE_COIN_RATE);

    // Hooked once the rates are in place, so a hook never sees them half set.
    for (auto* client : clients)
        keep(client->opened_positions_quantity.hook_update_callback(
            while_alive([this](adapters::Client* c) { on_opened_pos_qty_update(c); })));
    for (auto* client : clients)
        keep(client->upl_mark.hook_update_callback(while_alive([this](adapters::Client* c) { on_upl_mark_update(c); })));
    for (auto* client : clients)
        keep(client->wallet.hook_update_callback(while_alive([this](adapters::Client* c) { on_wallet_update(c); })));
}

// Picks the rate by contract type: linear uses the stable-coin rate, inverse uses C's or the A/B
// rate by letter, quanto uses C's rate except on C itself. Any other type, or a quanto C, gives
// NaN, which the hand-built lists print as null. Example: an inverse A holding 0.5 with an A/B
// rate of 60000 gives 30000 USD.
Account::USD Account::to_usd(adapters::Client* client, ASSET amount) const {
    bool const is_c = client->letter.load() == Letter::C;
    CloudField<double>* rate = nullptr;
    switch (client->get_contract_type()) {
        case ContractType::LINEAR: rate = stable_coin_rate.get(); break;
        case ContractType::INVERSE: rate = is_c ? usd_rate_c.get() : usd_rate_ab.get(); break;
        case ContractType::QUANTO: rate = is_c ? nullptr : usd_rate_c.get(); break;
        default: break;
    }
    if (!rate) return USD(NaN);
    return USD(rate->get() * static_cast<double>(amount));
}

// Example: with a position open, a linear or inverse leg warns at 2 open positions and a quanto
// leg only at 3; with no position, any nonzero count warns.
void Account::on_opened_pos_qty_update(adapters::Client* client) {
    auto const position = client->position.get();
    double const quantity = client->opened_positions_quantity.get();
    // One position of its own (two for a quanto leg, which holds a hedge beside it) is expected.
    bool const warning = position.isNotZero()
                             ? quantity > (client->get_contract_type() == ContractType::QUANTO ? 2.0 : 1.0)
                             : quantity != 0.0;
    int const i = index_of(client->letter.load());
    if (i < 0) return;
    sym_open[i]->set(client->opened_positions_quantity.get());
    sym_open_warning[i]->set(warning);
}

void Account::on_upl_mark_update(adapters::Client* client) {
    // A liquidity position's fees stand in for its UPL; the pass sets them.
    if (client->exchange.get() == Exchange::UNISWAP) return;
    int const i = index_of(client->letter.load());
    if (i < 0) return;
    set_converted(upl_mark, i, client->upl_mark.get());
}

void Account::on_wallet_update(adapters::Client* client) {
    int const i = index_of(client->letter.load());
    if (i < 0) return;
    set_converted(wallet, i, client->wallet.get());
}

// Converts the value read back from the field rather than the argument, so the USD value matches
// what the asset field holds after set().
void Account::set_converted(Figure& figure, int i, ASSET value) {
    figure.asset[i]->set(value);
    figure.usd[i]->set(to_usd(clients[i], figure.asset[i]->get()));
}

// Clears the target and copies each asset's amount with a USD value of 0, to be priced by
// sub_routine_calc_ast_usd_obj.
void Account::sub_routine_fill_ast_usd_obj(ThreadSafeObject<AssetMap>* source, ThreadSafeObject<AssetUsdMap>* target) {
    auto& out = **target;
    out.clear();
    for (auto const& [asset, amount] : **source) out.emplace(asset, AssetUsdRecord{amount, USD(0.0)});
}

// Prices each asset with the rate of the first letter, in A, B, C order, whose instrument currency
// matches it; an asset that no instrument trades keeps its USD value (0 after a fill).
void Account::sub_routine_calc_ast_usd_obj(ThreadSafeObject<AssetUsdMap>* list, std::shared_ptr<Instrument> a,
                                           std::shared_ptr<Instrument> b, std::shared_ptr<Instrument> c) {
    std::array<Instrument const*, 3> const instruments{a.get(), b.get(), c.get()};
    for (auto& [asset, record] : **list) {
        for (int i = 0; i < 3; ++i) {
            if (instruments[i] && instruments[i]->currency == asset) {
                record.usd = to_usd(clients[i], record.amount);
                break;
            }
        }
    }
}

// Reads the instruments from the clients again, not from the pass's Snapshot, and keeps only
// assets that are some instrument's currency, as [asset, amount, usd] arrays; with nothing kept
// the dump is null rather than [].
std::string Account::stringify_acc_list(ThreadSafeObject<AssetUsdMap>* list) {
    std::array<std::shared_ptr<Instrument>, 3> const instruments{
        clients[0]->current_instrument(), clients[1]->current_instrument(), clients[2]->current_instrument()};
    json out;
    for (auto const& [asset, record] : **list) {
        bool listed = false;
        for (auto const& instrument : instruments) listed = listed || (instrument && instrument->currency == asset);
        if (listed) out.push_back(json::array({asset, record.amount.as_string(), record.usd.as_string()}));
    }
    return out.dump();
}

void Account::routine() {
    Snapshot s;
    for (int i = 0; i < 3; ++i) s.instrument[i] = clients[i]->current_instrument();
    for (int i = 0; i < 3; ++i) s.name[i] = clients[i]->exchange_account.get();
    for (int i = 0; i < 3; ++i) s.type[i] = clients[i]->get_contract_type();
    for (int i = 0; i < 3; ++i) s.exchange[i] = clients[i]->exchange.get();

    // Step 1: equity at mark price; a liquidity position is worth its tokens and fees.
    for (int i = 0; i < 3; ++i) {
        auto* client = clients[i];
        // A liquidity position has no equity in one asset, so the asset field is NaN and only USD
        // is set: base tokens plus fee0 at the A/B rate, quote tokens plus fee1 at the stable-coin
        // rate. Example: 1.0 base, 0.01 fee0, 2000 quote and 5 fee1 at rates 3000 and 1 give 3030
        // + 2005 = 5035 USD.
        if (s.exchange[i] == Exchange::UNISWAP) {
            eq_mark.asset[i]->set(NaN);
            double const base = static_cast<double>(client->position_amount0.get()) + client->position_fee0.get();
            double const quote = static_cast<double>(client->position_amount1.get()) + client->position_fee1.get();
            eq_mark.usd[i]->set(USD(base * usd_rate_ab->get() + quote * stable_coin_rate->get()));
        } else {
            set_converted(eq_mark, i, client->equity_mark.get());
        }
    }
    // Steps 2 and 3: wallet and available balance.
    for (int i = 0; i < 3; ++i) set_converted(wallet, i, clients[i]->wallet.get());
    for (int i = 0; i < 3; ++i) set_converted(avl, i, clients[i]->avl.get());
    best_equity(s);

    // Step 5: unrealised P&L; a liquidity position shows fee0 as mark and fee1 as best UPL.
    for (int i = 0; i < 3; ++i) {
        // Other exchanges keep the mark UPL that on_upl_mark_update last set; only liquidity
        // positions are written here.
        if (s.exchange[i] != Exchange::UNISWAP) continue;
        upl_mark.asset[i]->set(clients[i]->position_fee0.get());
        upl_mark.usd[i]->set(USD(static_cast<double>(upl_mark.asset[i]->get()) * usd_rate_ab->get()));
    }
    for (int i = 0; i < 3; ++i) {
        if (s.exchange[i] == Exchange::UNISWAP) {
            upl_best.asset[i]->set(clients[i]->position_fee1.get());
            upl_best.usd[i]->set(USD(static_cast<double>(upl_best.asset[i]->get()) * stable_coin_rate->get()));
        } else {
            set_converted(upl_best, i, clients[i]->upl_best.get());
        }
    }
    best_upl_lists(s);

    // Step 7: the exchange account's available balance, where the exchange reports it.
    for (int i = 0; i < 3; ++i) {
        // Example: an OKX adjusted equity of 1000 with 200 frozen margin gives 800; exchanges
        // other than OKX and BITMEX keep their earlier account value.
        if (s.exchange[i] == Exchange::OKX)
            avl.account[i]->set(clients[i]->adjusted_equity.get() - clients[i]->frozen_margin.get());
        else if (s.exchange[i] == Exchange::BITMEX)
            avl.account[i]->set(clients[i]->free_margin.get());
    }

    // account_figures must run before sums, which reads the account values it writes, and summary
    // reads the asset values set by the earlier steps.
    account_figures(s);
    asset_lists(s);
    sums(s);
    summary(s);
}

// Step 4. The best UPL it adds is the previous pass's: step 5 refreshes it.
void Account::best_equity(Snapshot const& s) {
    // Example: a wallet of 1.2 and a best UPL of 0.05 give 1.25; for a quanto A beside a linear B,
    // C's best UPL of 0.01 is added for 1.26.
    ASSET a = wallet.asset[0]->get() + upl_best.asset[0]->get();
    // A quanto A beside a linear or inverse B carries C's UPL on its account.
    if (s.type[0] == ContractType::QUANTO && is_linear_or_inverse(s.type[1])) a = a + upl_best.asset[2]->get();
    eq_best.asset[0]->set(a);
    eq_best.asset[1]->set(wallet.asset[1]->get() + upl_best.asset[1]->get());
    eq_best.usd[0]->set(to_usd(clients[0], eq_best.asset[0]->get()));
    eq_best.usd[1]->set(to_usd(clients[1], eq_best.asset[1]->get()));

    // entry dereferences the letter's instrument, so it is called only where that instrument is
    // present.
    auto entry = [&](int i) {
        return "[" + json_text(s.instrument[i]->currency) + ", " + json_number(eq_best.asset[i]->get()) + ", " +
               json_number(eq_best.usd[i]->get()) + "]";
    };
    // On separate accounts each letter lists only itself; on a shared account both get the same
    // two-entry list, and only when both instruments are known, otherwise both lists keep their
    // earlier text.
    if (!s.share(0, 1)) {
        if (s.instrument[0]) eq_best.list[0]->set("[" + entry(0) + "]");
        if (s.instrument[1]) eq_best.list[1]->set("[" + entry(1) + "]");
    } else if (s.instrument[0] && s.instrument[1]) {
        std::string const both = "[" + entry(0) + "," + entry(1) + "]";
        eq_best.list[0]->set(both);
        eq_best.list[1]->set(both);
    }

    // C's best equity never takes anything from A or B.
    eq_best.asset[2]->set(wallet.asset[2]->get() + upl_best.asset[2]->get());
    eq_best.usd[2]->set(to_usd(clients[2], eq_best.asset[2]->get()));
    if (s.instrument[2]) eq_best.list[2]->set("[" + entry(2) + "]");
}

// Step 6: the best UPL per currency of the letters on one account.
void Account::best_upl_lists(Snapshot const& s) {
    // Sums the best UPL per currency over the given letters, skipping those without an instrument,
    // and dumps [currency, asset, usd] arrays in currency order; with no instrument at all it
    // dumps null.
    auto merged = [&](std::initializer_list<int> members) {
        struct Rec {
            ASSET asset{0.0};
            USD usd{0.0};
        };
        std::map<std::string, Rec> records;
        for (int i : members) {
            if (!s.instrument[i]) continue;
            auto& r = records[s.instrument[i]->currency];
            r.asset = r.asset + upl_best.asset[i]->get();
            r.usd = r.usd + upl_best.usd[i]->get();
        }
        json out;
        for (auto const& [currency, r] : records)
            out.push_back(json::array({currency, r.asset.as_string(), r.usd.as_string()}));
        return out.dump();
    };
    // A and B shared with C apart: one list for A and B, and C's list is not written. All three
    // shared: one list for all three. A and B apart: A and B each list only themselves, and C's
    // list is not written here.
    if (s.share(0, 1) && !s.share(0, 2)) {
        auto const text = merged({0, 1});
        upl_best.list[0]->set(text);
        upl_best.list[1]->set(text);
    } else if (s.share(0, 1)) {
        auto const text = merged({0, 1, 2});
        for (auto const& l : upl_best.list) l->set(text);
    } else {
        for (int i = 0; i < 2; ++i) {
            if (!s.instrument[i]) continue;
            // Unlike merged, these values go out as JSON numbers rather than text.
            json const one = json::array({json::array({s.instrument[i]->currency,
                                                       static_cast<double>(upl_best.asset[i]->get()),
                                                       static_cast<double>(upl_best.usd[i]->get())})});
            upl_best.list[i]->set(one.dump());
        }
    }
}

// Step 8: the figures of the exchange account each letter trades on.
void Account::account_figures(Snapshot const& s) {
    // Each branch writes the account values of these five figures only; the available balance's
    // account values stay as step 7 left them.
    auto own = [](Figure const& f) {
        return std::array<double, 3>{f.usd[0]->get(), f.usd[1]->get(), f.usd[2]->get()};
    };
    auto const em = own(eq_mark), eb = own(eq_best), w = own(wallet), um = own(upl_mark), ub = own(upl_best);
    auto put = [](Figure& f, double a, double b, double c) {
        f.account[0]->set(USD(a));
        f.account[1]->set(USD(b));
        f.account[2]->set(USD(c));
    };
    auto const ta = s.type[0], tb = s.type[1];

    // Example: a mark equity of 100 on A and 50 on B gives 150 for all three letters.
    if (s.share(0, 1) && s.share(1, 2)) {
        // One account for all three: C's equity and wallet are already in A's and B's.
        double v = em[0] + em[1];
        put(eq_mark, v, v, v);
        v = w[0] + ub[0] + ub[2] + w[1] + ub[1];
        put(eq_best, v, v, v);
        v = um[0] + um[1] + um[2];
        put(upl_mark, v, v, v);
        v = ub[0] + ub[1] + ub[2];
        put(upl_best, v, v, v);
        v = w[0] + w[1];
        put(wallet, v, v, v);
    } else if (s.share(0, 1)) {
        // Both legs of one margin kind report the account as a whole.
        bool const same = ta == tb && is_linear_or_inverse(ta);
        // Example: two linear legs both report the account, so A's 100 is taken alone; a linear A
        // with a quanto B adds both legs.
        double v = same ? em[0] : em[0] + em[1];
        put(eq_mark, v, v, 0.0);
        v = same ? w[0] + ub[0] + ub[1] : w[0] + ub[0] + w[1] + ub[1];
        put(eq_best, v, v, 0.0);
        v = same ? w[0] : w[0] + w[1];
        put(wallet, v, v, 0.0);
        v = um[0] + um[1];
        put(upl_mark, v, v, 0.0);
        v = ub[0] + ub[1];
        put(upl_best, v, v, 0.0);
    } else if ((s.share(0, 2) || s.share(1, 2)) && !s.name[0].empty() && !s.name[1].empty() &&
               !s.name[2].empty()) {
        // Reached when C shares an account with A or B and all three names are set; without a
        // quanto leg beside a linear or inverse one, every account value is zeroed.
        bool const a_quanto = ta == ContractType::QUANTO && is_linear_or_inverse(tb);
        bool const b_quanto = tb == ContractType::QUANTO && is_linear_or_inverse(ta);
        if (a_quanto || b_quanto) {
            put(eq_mark, em[0], em[1], em[2]);
            put(eq_best, eb[0], eb[1], eb[2]);
            put(wallet, w[0], w[1], w[2]);
            // C's UPL belongs to the quanto leg, whichever account C is on.
            if (a_quanto) {
                put(upl_mark, um[0] + um[2], um[1], um[2]);
                put(upl_best, ub[0] + ub[2], ub[1], ub[2]);
            } else {
                put(upl_mark, um[0], um[1] + um[2], um[2]);
                put(upl_best, ub[0], ub[1] + ub[2], ub[2]);
            }
        } else {
            for (auto* f : {&eq_mark, &eq_best, &wallet, &upl_mark, &upl_best}) put(*f, 0.0, 0.0, 0.0);
        }
    } else {
        // Otherwise each letter's account values are its own values.
        put(eq_mark, em[0], em[1], em[2]);
        put(eq_best, eb[0], eb[1], eb[2]);
        put(upl_mark, um[0], um[1], um[2]);
        put(upl_best, ub[0], ub[1], ub[2]);
        put(wallet, w[0], w[1], w[2]);
    }
}

// Step 9. Each text is made under the lists' locks and set once they are released.
void Account::asset_lists(Snapshot const& s) {
    auto const& ia = s.instrument[0];
    auto const& ib = s.instrument[1];
    auto const& ic = s.instrument[2];
    // Copies one client's asset map, taken from the given member function such as
    // consistent_wallets, into this module's list of that kind and letter, prices it and renders
    // it; leaving the inner block ends both views.
    auto from_client = [&](list_kind kind, int i, ThreadSafeObject<AssetMap> (adapters::Client::*source)()) {
        std::string text;
        {
            auto client_map = (clients[i]->*source)();
            auto view = lists[kind][i].view();
            sub_routine_fill_ast_usd_obj(&client_map, &view);
            sub_routine_calc_ast_usd_obj(&view, ia, ib, ic);
            text = stringify_acc_list(&view);
        }
        return text;
    };
    for (int i = 0; i < 3; ++i)
        eq_mark.list[i]->set(from_client(EQ_MARK, i, &adapters::Client::consistent_equity_marks));
    for (int i = 0; i < 3; ++i)
        upl_mark.list[i]->set(from_client(UPL_MARK, i, &adapters::Client::consistent_upl_marks));
    for (int i = 0; i < 3; ++i) {
        // Without an instrument, the letter's available list keeps its earlier text.
        if (!s.instrument[i]) continue;
        std::string text;
        {
            auto view = lists[AVL][i].view();
            view->clear();
            view->emplace(s.instrument[i]->currency,
                          AssetUsdRecord{clients[i]->withdrawable_margin.get(), USD(0.0)});
            // A and B on one account list each other's margin too; the first entry of a currency stays.
            int const other = i == 0 ? 1 : (i == 1 ? 0 : -1);
            if (other >= 0 && s.share(0, 1) && s.instrument[other])
                view->emplace(s.instrument[other]->currency,
                              AssetUsdRecord{clients[other]->withdrawable_margin.get(), USD(0.0)});
            sub_routine_calc_ast_usd_obj(&view, ia, ib, ic);
            text = stringify_acc_list(&view);
        }
        avl.list[i]->set(text);
    }
    for (int i = 0; i < 3; ++i) wallet.list[i]->set(from_client(WALLET, i, &adapters::Client::consistent_wallets));
}

// Step 10: USD sums over the accounts, with cold storage; the UPL sums hold none.
void Account::sums(Snapshot const& s) {
    // Nothing held of a kind is worth nothing, even without a rate for it (no C, no C rate).
    auto worth = [](double amount, double rate) { return amount == 0.0 ? 0.0 : amount * rate; };
    // Example: 2 stable coins at 1.0 and 0.1 of the A/B asset at 60000 give 2 + 6000; a zero C
    // holding adds 0 even when C's rate is NaN.
    double const cs_stable = worth(static_cast<double>(cs_nh->get()), stable_coin_rate->get());
    double const cs_pair = worth(static_cast<double>(cs_ab->get()), usd_rate_ab->get());
    double const cs_instrument_c = worth(static_cast<double>(cs_c->get()), usd_rate_c->get());
    // On a shared account, A's account value already covers B, so only A's counts; C's account
    // value never enters any sum.
    bool const shared = s.share(0, 1);
    auto accounts = [&](Figure const& f) {
        double v = f.account[0]->get();
        if (!shared) v = v + f.account[1]->get();
        return v;
    };
    auto with_cold_storage = [&](double v) { return v + cs_stable + cs_pair + cs_instrument_c; };
    eq_mark.sum->set(USD(with_cold_storage(accounts(eq_mark))));
    eq_best.sum->set(USD(with_cold_storage(accounts(eq_best))));
    wallet.sum->set(USD(with_cold_storage(accounts(wallet))));
    avl.sum->set(USD(with_cold_storage(accounts(avl))));
    upl_mark.sum->set(USD(accounts(upl_mark)));
    upl_best.sum->set(USD(accounts(upl_best)));
}

// Step 11: amounts per asset, cold storage on the leg of its kind; needs both instruments.
void Account::summary(Snapshot const& s) {
    // Without both instruments the summary keeps its earlier text; with an unknown contract type
    // it is set to null, the dump of an empty JSON value.
    if (!s.instrument[0] || !s.instrument[1]) return;
    auto const ta = s.type[0], tb = s.type[1];
    auto known = [](ContractType t) { return is_linear_or_inverse(t) || t == ContractType::QUANTO; };
    json out;
    if (known(ta) && known(tb)) {
        // Linear legs take the stable-coin cold storage, inverse legs the A/B one, and any other
        // type, quanto here, C's.
        auto cold_storage_of = [&](ContractType t) -> double {
            if (t == ContractType::LINEAR) return cs_nh->get();
            if (t == ContractType::INVERSE) return cs_ab->get();
            return cs_c->get();
        };
        std::array<Figure const*, 4> const figures{&eq_mark, &eq_best, &wallet, &avl};
        std::array<std::map<std::string, double>, 6> maps;  // the four figures, then UPL mark and best
        auto figure = [&](int k, int i) -> double { return figures[k]->asset[i]->get(); };
        double const um_a = upl_mark.asset[0]->get(), um_b = upl_mark.asset[1]->get();
        double const ub_a = upl_best.asset[0]->get(), ub_b = upl_best.asset[1]->get();
        std::string const& ca = s.instrument[0]->currency;
        std::string const& cb = s.instrument[1]->currency;
        bool const shared = s.share(0, 1);
        auto leg = [&](int i, std::string const& currency, ContractType t) {
            for (int k = 0; k < 4; ++k) maps[k][currency] = figure(k, i) + cold_storage_of(t);
        };

        // Same type: one entry under A's currency. Example: two inverse legs on separate accounts
        // with wallets 1.0 and 0.5 and cold storage 0.2 give a wallet of 1.7, or 1.2 on a shared
        // account.
        if (ta == tb) {
            for (int k = 0; k < 4; ++k)
                maps[k][ca] = shared ? figure(k, 0) + cold_storage_of(ta)
                                     : figure(k, 0) + figure(k, 1) + cold_storage_of(ta);
            // A quanto pair on one account reports its UPL once.
            bool const once = shared && ta == ContractType::QUANTO;
            maps[4][ca] = once ? um_a : um_a + um_b;
            maps[5][ca] = once ? ub_a : ub_a + ub_b;
        } else {
            // When both legs have the same currency the later write wins: A's value when B is
            // written first, otherwise B's, and B's in the UPL maps in every case.
            bool const b_first = shared && is_linear_or_inverse(ta) && is_linear_or_inverse(tb);
            if (b_first) {
                leg(1, cb, tb);
                leg(0, ca, ta);
            } else {
                leg(0, ca, ta);
                leg(1, cb, tb);
            }
            maps[4][ca] = um_a;
            maps[4][cb] = um_b;
            maps[5][ca] = ub_a;
            maps[5][cb] = ub_b;
        }
        // The result has one key per figure, each an array of [currency, amount] pairs in currency
        // order.
        std::array<char const*, 6> const keys{"eq_mark", "eq_best", "wallet", "avl", "upl_mark", "upl_best"};
        for (int k = 0; k < 6; ++k)
            for (auto const& [currency, amount] : maps[k]) out[keys[k]].push_back(json::array({currency, amount}));
    }
    asset_summary->set(out.dump());
}

}  // namespace brisq::algo::universal
