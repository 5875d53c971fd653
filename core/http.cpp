#include "core/http.hpp"

#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>
#include <list>
#include <sstream>

#include "core/console.hpp"
#include "core/exception.hpp"

namespace brisq::http {

namespace {
// Certificate revocation lists are not checked; peer and host verification stay on.
using SslOptions = curlpp::OptionTrait<long, CURLOPT_SSL_OPTIONS>;
constexpr long SSL_NO_REVOKE = 2;
// In milliseconds: an endpoint that accepts and never answers must not hold the caller.
using ConnectTimeoutMs = curlpp::OptionTrait<long, CURLOPT_CONNECTTIMEOUT_MS>;
using TimeoutMs = curlpp::OptionTrait<long, CURLOPT_TIMEOUT_MS>;

// 0 means "no limit" to curl; a zero or negative limit here means "at once".
long at_least_one_ms(std::chrono::milliseconds limit) {
    return limit.count() < 1 ? 1L : static_cast<long>(limit.count());
}
}  // namespace

std::string post_json(std::string const& url, std::string const& body, std::chrono::milliseconds connect_timeout,
                      std::chrono::milliseconds total_timeout) {
    try {
        curlpp::Cleanup guard;
        curlpp::Easy request;
        std::ostringstream response;
        request.setOpt(curlpp::options::Url(url));
        request.setOpt(curlpp::options::HttpHeader(std::list<std::string>{"Content-Type: application/json"}));
        request.setOpt(curlpp::options::PostFields(body));
        request.setOpt(curlpp::options::PostFieldSize(static_cast<long>(body.size())));
        request.setOpt(SslOptions(SSL_NO_REVOKE));
        request.setOpt(curlpp::options::NoSignal(true));  // timeouts must not raise signals in threads
        request.setOpt(ConnectTimeoutMs(at_least_one_ms(connect_timeout)));
        request.setOpt(TimeoutMs(at_least_one_ms(total_timeout)));
        request.setOpt(curlpp::options::WriteStream(&response));
        request.perform();
        return response.str();
    } catch (curlpp::LogicError const& e) {
        console::error(brisq::error(e.what(), "brisq::http::http_post_json()"), "ERROR");
    } catch (curlpp::RuntimeError const& e) {
        console::error(brisq::error(e.what(), "brisq::http::http_post_json()"), "ERROR");
    }
    return "{}";
}

}  // namespace brisq::http
