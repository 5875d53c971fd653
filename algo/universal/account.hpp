#pragma once

#include <string>

namespace brisq::algo::universal {

class Account {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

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
};

}  // namespace brisq::algo::universal
