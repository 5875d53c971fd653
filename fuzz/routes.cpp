// The web routes: the request target (and a body, for the adapter registration) as a browser
// or an adapter sends them, against a real folder of dashboard files. Input: the target, a
// line feed, then the body; a body makes the request a POST. Nothing outside the dashboard's
// folder may ever be served.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <streambuf>

#include "app/routes.hpp"
#include "core/console.hpp"
#include "ipn/server.hpp"
#include "tests/support/ipn/sent_body.hpp"

namespace fs = std::filesystem;

namespace {

std::string const secret = "SECRET-OUTSIDE-THE-WEBAPP";
std::string const configuration = R"({"port":9443,"tpl":1})";

class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

void write(fs::path const& file, std::string const& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct site {
    fs::path root;
    brisq::app::routes routes;

    explicit site(fs::path folder)
        : root(std::move(folder)), routes(root.string() + "/", "X1", brisq::algo::tpl::ABX, [] {}) {
        write(root / "webapp/velyx/index.html", "index");
        write(root / "webapp/velyx/2+X.html", "page");
        write(root / "webapp/velyx/js/app.js", "js");
        write(root / "webapp/velyx/favicon.svg", "<svg/>");
        write(root / "webapp/controls/c.js", "controls");
        write(root / "webapp/core/core.css", "css");
        write(root / "secret.txt", secret);
        write(root / "X1/secret.txt", secret);
        write(root / "X1/configuration.json", configuration);
        std::error_code ec;
        fs::create_symlink(root / "secret.txt", root / "webapp/velyx/link", ec);
        fs::create_directory_symlink(root, root / "webapp/velyx/up", ec);
    }
};

site& the_site() {
    static null_buffer buffer;
    static std::ostream quiet(&buffer);
    static site s = [] {
        brisq::console::set_output(&quiet);
        char name[] = "/tmp/bq-fuzz-routes-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        return site(name);
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto& s = the_site();
    std::string const input(reinterpret_cast<char const*>(data), size);
    auto const line = input.find('\n');
    brisq::ipn::HttpRequest request;
    request.target = input.substr(0, line);
    if (line != std::string::npos) request.body = input.substr(line + 1);
    request.method = request.body.empty() ? "GET" : "POST";
    brisq::ipn::HttpResponse response;
    (void)s.routes.on_http_request(request, response);
    if (!brisq::test::make_sent_body(response)) std::abort();
    // An error message may quote the request back; the file's text must come from nowhere else.
    if (input.find(secret) == std::string::npos && response.body.find(secret) != std::string::npos) std::abort();
    if (response.body.find("\"done\":true") != std::string::npos)
        write(s.root / "X1/configuration.json", configuration);
    return 0;
}
