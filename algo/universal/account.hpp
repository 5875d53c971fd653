#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/instrument.hpp"
#include "core/thread_safe_object.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// What the exchange accounts of A, B and C hold, in their assets and in USD: equity at mark
// price and best equity, unrealised P&L, wallet and available balance per letter, per shared
// exchange account and summed with cold storage, with per-asset lists and an asset summary.
//
// Threads: the wallet, mark-UPL and open-positions hooks run on the clients' threads, the pass
// on the main thread and the re-send on the Cloud's pipe; they meet only in the Cloud fields
// (each takes its own lock) and in the asset lists, each behind its own recursive mutex, which
// only the pass takes. The rate and cold-storage fields are looked up in run(), before the
// hooks are installed and the first pass.
class Account : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    // An asset amount with its USD value.
    struct AssetUsdRecord {
        ASSET amount;
        USD usd;
    };
    using AssetUsdMap = std::map<std::string, AssetUsdRecord>;
    using AssetMap = std::map<std::string, ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Keys of adapters A, B and C; mixed "sym:", "acc:", "upl:" and "sum:" forms are kept as they are.
    static inline const std::string FIELD_SYM_OPEN_A = "sym_open:val:a";
    static inline const std::string FIELD_SYM_OPEN_WARNING_A = "sym_open:warn:a";
    static inline const std::string FIELD_SYM_OPEN_B = "sym_open:val:b";
    static inline const std::string FIELD_SYM_OPEN_WARNING_B = "sym_open:warn:b";
    static inline const std::string FIELD_SYM_OPEN_C = "sym_open:val:c";
    static inline const std::string FIELD_SYM_OPEN_WARNING_C = "sym_open:warn:c";
    static inline const std::string FIELD_UPL_BEST_SUM_USD = "sum:upl:best:usd";
    static inline const std::string FIELD_UPL_BEST_A = "sym:upl:best:a";
    static inline const std::string FIELD_UPL_BEST_A_USD = "sym:upl:best:a:usd";
    static inline const std::string FIELD_UPL_BEST_B = "sym:upl:best:b";
    static inline const std::string FIELD_UPL_BEST_B_USD = "sym:upl:best:b:usd";
    static inline const std::string FIELD_UPL_BEST_C = "sym:upl:best:c";
    static inline const std::string FIELD_UPL_BEST_C_USD = "sym:upl:best:c:usd";
    static inline const std::string FIELD_ACC_UPL_BEST_A_USD = "acc:upl:best:a:usd";
    static inline const std::string FIELD_ACC_UPL_BEST_B_USD = "acc:upl:best:b:usd";
    static inline const std::string FIELD_ACC_UPL_BEST_C_USD = "acc:upl:best:c:usd";
    static inline const std::string FIELD_UPL_BEST_SET_A = "acc:upl:best:a:set";
    static inline const std::string FIELD_UPL_BEST_SET_B = "acc:upl:best:b:set";
    static inline const std::string FIELD_UPL_BEST_SET_C = "acc:upl:best:c:set";
    static inline const std::string FIELD_UPL_MARK_SUM_USD = "sum:upl:mark:usd";
    static inline const std::string FIELD_UPL_MARK_A = "sym:upl:mark:a";
    static inline const std::string FIELD_UPL_MARK_A_USD = "upl:mark:a:usd";
    static inline const std::string FIELD_UPL_MARK_B = "sym:upl:mark:b";
    static inline const std::string FIELD_UPL_MARK_B_USD = "upl:mark:b:usd";
    static inline const std::string FIELD_UPL_MARK_C = "sym:upl:mark:c";
    static inline const std::string FIELD_UPL_MARK_C_USD = "upl:mark:c:usd";
    static inline const std::string FIELD_ACC_UPL_MARK_A_USD = "acc:upl:mark:a:usd";
    static inline const std::string FIELD_ACC_UPL_MARK_B_USD = "acc:upl:mark:b:usd";
    static inline const std::string FIELD_ACC_UPL_MARK_C_USD = "acc:upl:mark:c:usd";
    static inline const std::string FIELD_UPL_MARK_SET_A = "acc:upl:mark:a:set";
    static inline const std::string FIELD_UPL_MARK_SET_B = "acc:upl:mark:b:set";
    static inline const std::string FIELD_UPL_MARK_SET_C = "acc:upl:mark:c:set";
    static inline const std::string FIELD_EQ_BEST_SUM_USD = "eq_best:sum:usd";
    static inline const std::string FIELD_EQ_BEST_A = "eq_best:a";
    static inline const std::string FIELD_EQ_BEST_A_USD = "eq_best:a:usd";
    static inline const std::string FIELD_EQ_BEST_B = "eq_best:b";
    static inline const std::string FIELD_EQ_BEST_B_USD = "eq_best:b:usd";
    static inline const std::string FIELD_EQ_BEST_C = "eq_best:c";
    static inline const std::string FIELD_EQ_BEST_C_USD = "eq_best:c:usd";
    static inline const std::string FIELD_ACC_EQ_BEST_A_USD = "acc:eq:best:a:usd";
    static inline const std::string FIELD_ACC_EQ_BEST_B_USD = "acc:eq:best:b:usd";
    static inline const std::string FIELD_ACC_EQ_BEST_C_USD = "acc:eq:best:c:usd";
    static inline const std::string FIELD_EQ_MARK_SUM_USD = "eq_mark:sum:usd";
    static inline const std::string FIELD_EQ_MARK_A = "eq_mark:a";
    static inline const std::string FIELD_EQ_MARK_A_USD = "eq_mark:a:usd";
    static inline const std::string FIELD_EQ_MARK_B = "eq_mark:b";
    static inline const std::string FIELD_EQ_MARK_B_USD = "eq_mark:b:usd";
    static inline const std::string FIELD_EQ_MARK_C = "eq_mark:c";
    static inline const std::string FIELD_EQ_MARK_C_USD = "eq_mark:c:usd";
    static inline const std::string FIELD_ACC_EQ_MARK_A_USD = "acc:eq:mark:a:usd";
    static inline const std::string FIELD_ACC_EQ_MARK_B_USD = "acc:eq:mark:b:usd";
    static inline const std::string FIELD_ACC_EQ_MARK_C_USD = "acc:eq:mark:c:usd";
    static inline const std::string FIELD_WALLET_A = "wallet:a";
    static inline const std::string FIELD_WALLET_A_USD = "wallet:a:usd";
    static inline const std::string FIELD_WALLET_B = "wallet:b";
    static inline const std::string FIELD_WALLET_B_USD = "wallet:b:usd";
    static inline const std::string FIELD_WALLET_C = "wallet:c";
    static inline const std::string FIELD_WALLET_C_USD = "wallet:c:usd";
    static inline const std::string FIELD_WALLET_SUM = "wallet:sum";
    static inline const std::string FIELD_ACC_WALLET_A_USD = "acc:wallet:a:usd";
    static inline const std::string FIELD_ACC_WALLET_B_USD = "acc:wallet:b:usd";
    static inline const std::string FIELD_ACC_WALLET_C_USD = "acc:wallet:c:usd";
    static inline const std::string FIELD_AVL_SUM_USD = "sum:avl:usd";
    static inline const std::string FIELD_AVL_A = "sym:avl:a";
    static inline const std::string FIELD_AVL_A_USD = "sym:avl:a:usd";
    static inline const std::string FIELD_AVL_B = "sym:avl:b";
    static inline const std::string FIELD_AVL_B_USD = "sym:avl:b:usd";
    static inline const std::string FIELD_AVL_C = "sym:avl:c";
    static inline const std::string FIELD_AVL_C_USD = "sym:avl:c:usd";
    static inline const std::string FIELD_ACC_AVL_A_USD = "acc:avl:a:usd";
    static inline const std::string FIELD_ACC_AVL_B_USD = "acc:avl:b:usd";
    static inline const std::string FIELD_ACC_AVL_C_USD = "acc:avl:c:usd";
    static inline const std::string FIELD_EQ_MARK_SET_A = "acc:eq:mark:a:set";
    static inline const std::string FIELD_EQ_MARK_SET_B = "acc:eq:mark:b:set";
    static inline const std::string FIELD_EQ_MARK_SET_C = "acc:eq:mark:c:set";
    static inline const std::string FIELD_EQ_BEST_SET_A = "acc:eq:best:a:set";
    static inline const std::string FIELD_EQ_BEST_SET_B = "acc:eq:best:b:set";
    static inline const std::string FIELD_EQ_BEST_SET_C = "acc:eq:best:c:set";
    static inline const std::string FIELD_WALLET_SET_A = "acc:wallet:a:set";
    static inline const std::string FIELD_WALLET_SET_B = "acc:wallet:b:set";
    static inline const std::string FIELD_WALLET_SET_C = "acc:wallet:c:set";
    static inline const std::string FIELD_AVL_SET_A = "acc:avl:a:set";
    static inline const std::string FIELD_AVL_SET_B = "acc:avl:b:set";
    static inline const std::string FIELD_AVL_SET_C = "acc:avl:c:set";
    static inline const std::string FIELD_ASSET_SUMMARY = "asset_summary";

    Account(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
            adapters::Client* client_c);

    // Looks up the cold-storage and rate fields and hooks the wallet, mark-UPL and
    // open-positions mirrors of A, B and C.
    void run();
    // The per-cycle pass over the three accounts.
    void routine();

    // The amount, taken in the asset of the client's instrument, in USD; NaN where no rate applies.
    USD to_usd(adapters::Client* client, ASSET amount) const;

    // The asset lists, each locked for as long as its view lives.
    ThreadSafeObject<AssetUsdMap> equity_marks_a() { return lists[EQ_MARK][0].view(); }
    ThreadSafeObject<AssetUsdMap> equity_marks_b() { return lists[EQ_MARK][1].view(); }
    ThreadSafeObject<AssetUsdMap> equity_marks_c() { return lists[EQ_MARK][2].view(); }
    ThreadSafeObject<AssetUsdMap> upl_marks_a() { return lists[UPL_MARK][0].view(); }
    ThreadSafeObject<AssetUsdMap> upl_marks_b() { return lists[UPL_MARK][1].view(); }
    ThreadSafeObject<AssetUsdMap> upl_marks_c() { return lists[UPL_MARK][2].view(); }
    ThreadSafeObject<AssetUsdMap> avls_a() { return lists[AVL][0].view(); }
    ThreadSafeObject<AssetUsdMap> avls_b() { return lists[AVL][1].view(); }
    ThreadSafeObject<AssetUsdMap> avls_c() { return lists[AVL][2].view(); }
    ThreadSafeObject<AssetUsdMap> wallets_a() { return lists[WALLET][0].view(); }
    ThreadSafeObject<AssetUsdMap> wallets_b() { return lists[WALLET][1].view(); }
    ThreadSafeObject<AssetUsdMap> wallets_c() { return lists[WALLET][2].view(); }

    // The list functions of the pass; callers hold the views they pass.
    // Replaces the target's entries by the source's assets, each with USD 0.
    void sub_routine_fill_ast_usd_obj(ThreadSafeObject<AssetMap>* source, ThreadSafeObject<AssetUsdMap>* target);
    // USD values of the assets that are the currency of A's, B's or C's instrument (first match).
    void sub_routine_calc_ast_usd_obj(ThreadSafeObject<AssetUsdMap>* list, std::shared_ptr<Instrument> a,
                                      std::shared_ptr<Instrument> b, std::shared_ptr<Instrument> c);
    // The entries of instrument currencies as a JSON array of [asset, amount, usd] texts; "null" when none.
    std::string stringify_acc_list(ThreadSafeObject<AssetUsdMap>* list);

    // The hooks of the clients' mirrors.
    void on_opened_pos_qty_update(adapters::Client* client);
    void on_upl_mark_update(adapters::Client* client);
    void on_wallet_update(adapters::Client* client);

    // One figure of the three letters: its USD sum, per letter in the asset and in USD, per
    // exchange account in USD, and per letter the text list of its assets.
    struct Figure {
        std::shared_ptr<CloudField<USD>> sum;
        std::array<std::shared_ptr<CloudField<ASSET>>, 3> asset;
        std::array<std::shared_ptr<CloudField<USD>>, 3> usd;
        std::array<std::shared_ptr<CloudField<USD>>, 3> account;
        std::array<std::shared_ptr<CloudField<std::string>>, 3> list;
    };

    std::array<adapters::Client*, 3> clients{};

    std::shared_ptr<CloudField<std::string>> asset_summary;
    Figure eq_best, eq_mark, upl_best, upl_mark, wallet, avl;
    std::array<std::shared_ptr<CloudField<double>>, 3> sym_open;
    std::array<std::shared_ptr<CloudField<bool>>, 3> sym_open_warning;

private:
    enum list_kind { EQ_MARK = 0, UPL_MARK = 1, AVL = 2, WALLET = 3 };
    struct AssetList {
        std::recursive_mutex mutex;
        AssetUsdMap map;
        ThreadSafeObject<AssetUsdMap> view() { return {&mutex, &map}; }
    };
    std::array<std::array<AssetList, 3>, 4> lists;

    std::shared_ptr<CloudField<ASSET>> cs_nh;
    std::shared_ptr<CloudField<double>> usd_rate_ab;
    std::shared_ptr<CloudField<double>> usd_rate_c;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<ASSET>> cs_ab;
    std::shared_ptr<CloudField<ASSET>> cs_c;

    struct FigureKeys {
        std::string sum;
        std::array<std::string, 3> asset, usd, account, list;
    };
    template <class SumEv, class AssetEv, class UsdEv, class AccountEv, class ListEv>
    void declare_figure(Figure& figure, FigureKeys const& keys, std::array<double, 3> initial, char const* candle_tag,
                        bool lists_first);
    void resend_figure(Figure const& figure, bool lists_first);

    struct Snapshot;
    void set_converted(Figure& figure, int letter, ASSET value);
    void best_equity(Snapshot const& s);
    void best_upl_lists(Snapshot const& s);
    void account_figures(Snapshot const& s);
    void asset_lists(Snapshot const& s);
    void sums(Snapshot const& s);
    void summary(Snapshot const& s);
};

}  // namespace brisq::algo::universal
