#include "ipn/server.hpp"
#include "journal/journal.hpp"

namespace brisq {

void journal::attach_feed() {
    std::lock_guard lock(server_mtx);
    if (server) server->register_event(IPN_BroadcastJournalEvent::topic);
}

void journal::broadcast(JournalRecord const& record) {
    // Held while sending, so that release_server() returns only once the server is unused.
    std::lock_guard lock(server_mtx);
    if (server) server->broadcast(IPN_BroadcastJournalEvent(record.dumpJson(-1)).raw_event());
}

}  // namespace brisq
