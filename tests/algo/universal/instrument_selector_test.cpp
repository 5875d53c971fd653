/*
 * Tests InstrumentSelector against a simulated adapter C over a link. The list field puts
 * favourites first and turns an empty list into "null". The ticker and contract type follow the
 * adapter's broadcasts, and the type is settled by a cycle. A dashboard connection replays three
 * fields, and a choice command reaches only the adapter its letter names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/universal/instrument_selector.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/algo/universal/market_support.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::InstrumentSelector;
using namespace ipn::adapters;
using strings = std::vector<std::string>;

// Parses the list field as JSON and collects each entry's ticker in order; at() throws if an entry
// has no ticker, which fails the test.
std::vector<std::string> tickers_in(std::string const& list) {
    std::vector<std::string> out;
    for (auto const& item : nlohmann::json::parse(list)) out.push_back(item.at("ticker").get<std::string>());
    return out;
}

// The fourth instrument argument marks a favourite: BBB and DDD are true, so they lead, and each
// group comes in ticker order.
TEST(InstrumentSelectorModule, ListPutsFavouritesFirstInKeyOrderAndAnEmptyMapIsNull) {
    module_harness h;
    auto& link = h.linked_client(Letter::C);
    auto m = h.make<InstrumentSelector>(link.client.get());
    EXPECT_EQ(m->instruments_list_field->get(), "[]");
    h.start(m);

    link.script().send<Broadcast_InstrumentsList>({instrument("AAA-PERP", ContractType::LINEAR, 1, false),
                                                   instrument("BBB-PERP", ContractType::INVERSE, 1, true),
                                                   instrument("CCC-PERP", ContractType::QUANTO, 1, false),
                                                   instrument("DDD-PERP", ContractType::LINEAR, 1, true)});
    link.sync();
    auto const list = m->instruments_list_field->get();
    EXPECT_EQ(tickers_in(list), (strings{"BBB-PERP", "DDD-PERP", "AAA-PERP", "CCC-PERP"}));
    EXPECT_EQ(list.find(' '), std::string::npos);  // compact
    // The list is announced on 332 with letter C and exactly the text the field holds.
    EXPECT_EQ(h.payloads(332), strings{lv("C", list)});

    // An empty list gives the text "null", not the "[]" the field held before start.
    link.script().send<Broadcast_InstrumentsList>({});
    link.sync();
    EXPECT_EQ(m->instruments_list_field->get(), "null");
}

TEST(InstrumentSelectorModule, TickerAndContractTypeFollowTheAdapterAndTheCycleCatchesTheType) {
    module_harness h;
    auto& link = h.linked_client(Letter::C);
    auto m = h.make<InstrumentSelector>(link.client.get());
    h.start(m);
    link.script().send<Broadcast_InstrumentsList>({instrument("XBTUSD", ContractType::INVERSE, 1, false)});
    link.script().send<Broadcast_Instrument>("XBTUSD");
    link.sync();
    EXPECT_EQ(m->instrument_field->get(), "XBTUSD");
    // The contract type is checked only after a cycle; INVERSE then goes out on 767 as "2".
    h.cycle(m);
    EXPECT_EQ(m->contract_type_field->get(), ContractType::INVERSE);
    EXPECT_EQ(h.payloads(767).back(), lv("C", "2"));

    // Only the list, the contract type and the ticker, in this order.
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types(), (std::vector<int>{41, 332, 767, 333}));  // 41: the connection itself
    EXPECT_EQ(h.payloads(333), strings{lv("C", "XBTUSD")});

    // A ticker the adapter does not list: no instrument, contract type 0.
    link.script().send<Broadcast_Instrument>("UNKNOWN");
    link.sync();
    h.cycle(m);
    EXPECT_EQ(m->contract_type_field->get(), ContractType::UNDEFINED);
}

TEST(InstrumentSelectorModule, AChoiceGoesOnlyToTheAddressedAdapter) {
    module_harness h;
    auto [b, mb] = start_linked<InstrumentSelector>(h, Letter::B);
    auto [c, mc] = start_linked<InstrumentSelector>(h, Letter::C);
    // Payloads carry the target letter first, so each command reaches only its own adapter's link.
    h.send(334, lv("C", "ETHUSD"));
    h.send(334, lv("B", "XBTUSD"));
    EXPECT_EQ(c.script().expect<Set_Instrument>(), "ETHUSD");
    EXPECT_EQ(b.script().expect<Set_Instrument>(), "XBTUSD");
    EXPECT_EQ(c.script().sent<Set_Instrument>().size(), 1u);
    // The field stays empty because the adapter sends no Broadcast_Instrument back; the command
    // alone does not set it.
    EXPECT_EQ(mc->instrument_field->get(), "");
}

}  // namespace
}  // namespace brisq::test
