// The dashboard's filter requests (JSON) of the verticals and fundings views, as the
// statistics module first tries them on an empty dataset, then applied to a record.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "statistics/fundings_dataset.hpp"
#include "statistics/verticals_dataset.hpp"

using namespace brisq::statistics;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        VerticalsDataset verticals;
        auto d = verticals.acquire();
        d->set_filter(text);
        (void)d->filter(std::make_shared<Vertical>());
    } catch (std::exception const&) {
    }
    try {
        FundingsDataset fundings;
        auto d = fundings.acquire();
        d->set_filter(text);
        (void)d->filter(std::make_shared<Funding>());
    } catch (std::exception const&) {
    }
    return 0;
}
