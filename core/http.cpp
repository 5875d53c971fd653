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

// The control endpoint may accept and then never answer; an unbounded wait would
// stall the caller (the trading loop or its shut-down) for good.
constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long TOTAL_TIMEOUT_S = 60;
}  // namespace

std::string post_json(std::string const& url, std::string const& body) {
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
        request.setOpt(curlpp::options::ConnectTimeout(CONNECT_TIMEOUT_S));
        request.setOpt(curlpp::options::Timeout(TOTAL_TIMEOUT_S));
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
