/*
 * Journals each automatic asset conversion the client reports as an alarm naming the from and to
 * assets and the price. The hook is registered once in the constructor and handed to keep; with no
 * client nothing is registered and run only logs its start.
 */
#include "algo/universal/mam.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

MAM::MAM(std::shared_ptr<Cloud> cloud_, adapters::Client* client_) : Module(std::move(cloud_)), client(client_) {
    if (!client) return;
    keep(client->hook_on_mam_conversion([](adapters::Client*, std::string const& from, std::string const& to,
                                      currency::Currency<currency::ASSET> const& price) {
        journal::alarm(ALARM_AUTO_CONVERSION,
                       "Auto-conversion executed: " + journal::decorate_entity("From", from) +
                           journal::decorate_entity("To", to) +
                           journal::decorate_entity("Price", static_cast<std::string>(price)),
                       0, uid(std::uint64_t{0}), "");
    }));
}

void MAM::run() { console::log("Module started: MAM"); }

}  // namespace brisq::algo::universal
