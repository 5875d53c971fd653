/*
 * Keeps a Horizontal leg's change mark up to date through its setters, derives its fees and USD
 * figures, and exports the leg as JSON. Setters raise _modified so the record gets rewritten,
 * except when an exit price is set without persist. USD values are asset amounts times _usd_rate,
 * and dump_json combines the stored fields with these derived values.
 */
#include "statistics/horizontal.hpp"

#include <algorithm>
#include <cmath>

#include "core/record_field.hpp"

namespace brisq::statistics {

void Horizontal::set_date_open(std::uint64_t ms) { store_if_different(_date_open, ms, _modified); }
void Horizontal::set_date_close(std::uint64_t ms) { store_if_different(_date_close, ms, _modified); }
void Horizontal::setMaturity(HorizontalMaturity maturity) { store_if_different(_maturity, maturity, _modified); }
void Horizontal::setInstrument(Letter letter) { store_if_different(_instrument, letter, _modified); }
void Horizontal::setExchange(Exchange exchange) { store_if_different(_exchange, exchange, _modified); }
void Horizontal::setSymbol(std::string const& symbol) { store_if_different(_symbol, symbol, _modified); }
void Horizontal::setSide(OrderSide side) { store_if_different(_side, side, _modified); }
void Horizontal::set_amount_usd(USD a) { store_if_different(_amount_usd, a, _modified); }
void Horizontal::set_amount_cont(CONT a) { store_if_different(_amount_cont, a, _modified); }
void Horizontal::set_affordable_div(PERCENT const& a) { store_if_different(_affordable_div, a, _modified); }

void Horizontal::set_exit_price(USD price, bool const& persist) {
    // An unchanged price returns before touching the mark, even when persist is true.
    if (_exit_price == price) return;
    _exit_price = price;
    if (persist) _modified = true;
}

void Horizontal::add_routine_id(uid const& id) {
    // Ids are compared by their numeric form, not as uid objects, so adding an id already listed
    // leaves both the list and the mark untouched.
    auto const n = id.as_number();
    if (std::any_of(_routine_ids.begin(), _routine_ids.end(), [n](uid const& u) { return u.as_number() == n; }))
        return;
    _routine_ids.push_back(id);
    _modified = true;
}

void Horizontal::remove_routine_id(uid const& id) {
    auto const n = id.as_number();
    auto const removed =
        std::erase_if(_routine_ids, [n](uid const& u) { return u.as_number() == n; });
    if (removed > 0) _modified = true;
}

Horizontal::ASSET Horizontal::feeOpen() const {
    // Example: with an open fee of 0.002 and a close fee of 0.001, fee() is 0.005 while semi and
    // 0.003 otherwise.
    if (_maturity == HorizontalMaturity::semi) {
        double const v = _open_fee;
        return ASSET(v + v);
    }
    return _open_fee;
}

// At the default rate of 0 each of these is 0; a profit of 0.5 at a rate of 3000 gives 1500.
Horizontal::USD Horizontal::feeUsd() const { return USD(static_cast<double>(fee()) * _usd_rate); }
Horizontal::USD Horizontal::profitUsd() const { return USD(static_cast<double>(_profit) * _usd_rate); }
Horizontal::USD Horizontal::revenue_usd() const { return USD(static_cast<double>(_revenue) * _usd_rate); }

nlohmann::json Horizontal::dump_json() const {
    auto number = [](double v) -> nlohmann::json {
        // Non-finite amounts are written as JSON null rather than as numbers.
        if (!std::isfinite(v)) return nullptr;
        return v;
    };
    nlohmann::json ids = nlohmann::json::array();
    for (auto const& id : _routine_ids) ids.push_back(id.as_string());

    nlohmann::json j = nlohmann::json::object();
    j["id"] = _id.as_string();
    j["date_open"] = _date_open;
    j["date_close"] = _date_close;
    // Enums go out as their int32 values, and letters and exchanges as their code strings.
    j["maturity"] = static_cast<std::int32_t>(_maturity);
    j["instrument"] = LetterHelper::code_to_str(_instrument);
    j["symbol"] = _symbol;
    j["side"] = static_cast<std::int32_t>(_side);
    j["amount_usd"] = number(_amount_usd);
    j["amount_cont"] = number(_amount_cont);
    j["profit_eth"] = number(_profit);
    j["profit_usd"] = number(profitUsd());
    // fee_eth and fee_eth_open include the doubled open fee of a semi leg; fee_eth_close is the
    // stored close fee.
    j["fee_eth"] = number(fee());
    j["fee_eth_open"] = number(feeOpen());
    j["fee_eth_close"] = number(_close_fee);
    j["fee_usd"] = number(feeUsd());
    j["usd_rate"] = number(_usd_rate);
    // The routine ids are exported under vertical_id, as an array of their string forms.
    j["vertical_id"] = std::move(ids);
    j["revenue_eth"] = number(_revenue);
    j["revenue_usd"] = number(revenue_usd());
    j["exchange"] = ExchangeHelper::code_to_str(_exchange);
    j["entry_price"] = number(_entry_price);
    j["exit_price"] = number(_exit_price);
    j["revenue_src"] = number(_revenue_src);
    j["revenue_div_ast"] = number(_revenue_div_ast);
    j["revenue_div_prc"] = number(_revenue_div_prc);
    j["affordable_div"] = number(_affordable_div);
    j["validation"] = _validation ? 1 : 0;
    return j;
}

}  // namespace brisq::statistics
