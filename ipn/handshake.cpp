/*
 * Builds the five-item handshake from named fields and reads one back from a frame, keeping both
 * the item list and the named members filled.
 */
#include "ipn/handshake.hpp"

#include "core/exception.hpp"

namespace brisq::ipn::ev {

// The base is built first, so the list copies each text before the members below move it away.
IPN_Handshake::IPN_Handshake(int application_, std::string id_, std::string version_, std::string user_,
                             std::string password_)
    : StringVectorEvent({std::to_string(application_), id_, version_, user_, password_}),
      application(application_),
      id(std::move(id_)),
      version(std::move(version_)),
      user(std::move(user_)),
      password(std::move(password_)) {}

IPN_Handshake::IPN_Handshake(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    if (items.size() < 5)
        throw brisq::exception("IPN handshake holds " + std::to_string(items.size()) + " items, 5 expected",
                               "brisq::ipn::ev::IPN_Handshake::constructor");
    application = std::stoi(items[0]);
    id = items[1];
    version = items[2];
    user = items[3];
    password = items[4];
}

}  // namespace brisq::ipn::ev
