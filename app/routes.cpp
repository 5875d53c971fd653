#include "app/routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <boost/url/parse.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "app/configuration.hpp"
#include "app/files.hpp"
#include "app/shell.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/server.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::app {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string const illegal_target = "Illegal request target";

// Compact, members sorted; bytes that are not UTF-8 (a parser's message may quote the
// request) are replaced rather than failing the answer.
std::string compact(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool has_parent_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto const end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Both sides resolved (symbolic links followed): is `file` the folder itself or below it?
bool resolves_inside(std::string const& file, std::string const& folder) {
    std::error_code ec;
    auto const f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    auto const d = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto d_it = d.begin();
    auto f_it = f.begin();
    for (; d_it != d.end(); ++d_it, ++f_it) {
        if (d_it->empty()) continue;  // a trailing separator
        if (f_it == f.end() || *d_it != *f_it) return false;
    }
    return true;
}

// What a file's answer holds in hand as it goes out: one TLS record's worth, so that a peer that
// asks and reads nothing holds one piece and the record made of it.
constexpr std::size_t file_piece = 16 * 1024;

std::atomic<piece_read_hook> installed_piece_read_hook{nullptr};

// The file as it was measured for the answer's head.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static std::optional<file_identity> of(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return file_identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    bool operator==(file_identity const& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// A file's answer read from disk a piece at a time as it is written: a peer that asks for a large
// file many times over holds one piece of it, not a copy each time. Each piece opens the file anew,
// so an answer that waits for a slow peer holds no descriptor; the file must still be the one
// measured, or the answer ends short (its length has gone out). Nothing when it cannot be opened.
std::optional<ipn::HttpBodyStream> file_pieces(std::string const& path) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto const measured = file_identity::of(fd);
    ::close(fd);
    if (!measured) return std::nullopt;
    auto const size = static_cast<std::uint64_t>(measured->size);
    return ipn::HttpBodyStream{size, [path, measured = *measured, size, at = std::uint64_t{0}](std::string& piece) mutable {
                                   auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(file_piece, size - at));
                                   if (n == 0) return false;
                                   int const f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                                   if (f < 0) throw brisq::exception("Cannot open \"" + path + "\" again", "");
                                   piece.resize(n);
                                   std::size_t got = 0;
                                   bool same = file_identity::of(f) == measured;
                                   if (auto const hook = installed_piece_read_hook.load(); hook && same) hook(path, at, n);
                                   while (same && got < n) {
                                       auto const r = ::pread(f, piece.data() + got, n - got, static_cast<off_t>(at + got));
                                       if (r <= 0) {
                                           if (r < 0 && errno == EINTR) continue;
                                           same = false;
                                           break;
                                       }
                                       got += static_cast<std::size_t>(r);
                                   }
                                   // A write that came while the piece was read has stamped the file
                                   // before its bytes landed: a second look catches a piece that may
                                   // hold some of them.
                                   same = same && file_identity::of(f) == measured;
                                   ::close(f);
                                   if (!same)
                                       throw brisq::exception("The file \"" + path + "\" changed while it was sent", "");
                                   at += n;
                                   return at < size;
                               }};
}

// The answer is the file's, made when its turn to be written comes. A file that cannot be read by
// then is answered as missing, or (the icon) with an empty body.
void answer_with_file(std::string const& file, ipn::HttpRequest const& request, ipn::HttpResponse& response,
                      bool empty_when_missing = false) {
    response.set("Content-Type", ipn::Server::get_mime_type(file));
    response.deferred = [file, target = request.target, empty_when_missing](
                            ipn::HttpResponse& r) -> std::optional<ipn::HttpBodyStream> {
        if (auto body = file_pieces(file)) return body;
        if (empty_when_missing) return std::nullopt;
        ipn::HttpRequest gone;
        gone.target = target;
        ipn::Server::construct_not_found_http_response(gone, r);
        return std::nullopt;
    };
    response.deferred_holds = file.size() + request.target.size();
}

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':';
}

// The adapter's request carries no credential, so at least what it writes is held to the
// shape of an address: a letter of a slot, a host name or IP address, a TCP port.
std::optional<std::string> invalid_member(json const& body) {
    auto const& host = body["host"];
    if (!host.is_string() || host.get_ref<std::string const&>().empty() ||
        host.get_ref<std::string const&>().size() > 253 ||
        !std::all_of(host.get_ref<std::string const&>().begin(), host.get_ref<std::string const&>().end(),
                     is_host_character))
        return "Host of application instance should be a host name or an IP address";
    auto const& port = body["port"];
    bool const port_ok = (port.is_number_unsigned() && port.get<std::uint64_t>() >= 1 &&
                          port.get<std::uint64_t>() <= 65535) ||
                         (port.is_number_integer() && port.get<std::int64_t>() >= 1 && port.get<std::int64_t>() <= 65535);
    if (!port_ok) return "Port of application instance should be an integer from 1 to 65535";
    auto const& letter = body["letter"];
    if (!letter.is_string() || letter.get_ref<std::string const&>().size() != 1 ||
        letter.get_ref<std::string const&>()[0] < 'A' || letter.get_ref<std::string const&>()[0] > 'D')
        return "Letter of symbol should be one of A, B, C or D";
    return std::nullopt;
}

std::optional<std::string> missing_member(json const& body) {
    static std::pair<char const*, char const*> const required[] = {
        {"id", "Request should contain an ID of application instance"},
        {"host", "Request should contain a host of application instance"},
        {"port", "Request should contain a port of application instance"},
        {"letter", "Request should contain a letter of symbol"},
    };
    for (auto const& [key, message] : required)
        if (!body.is_object() || !body.contains(key)) return std::string(message);
    return std::nullopt;
}

}  // namespace

routes::routes(std::string root, std::string id, algo::tpl tpl, restart_function restart)
    : root_(std::move(root)), id_(std::move(id)), tpl_(tpl), restart_(std::move(restart)) {
    if (!restart_) restart_ = [id = id_] { restart_service(id); };
}

void routes::install(ipn::Server& server) {
    server.add_http_get_request_handler(
        [this](ipn::HttpRequest& request, ipn::HttpResponse& response) { return on_http_request(request, response); });
    server.set_http_post_request_handler(
        [this](ipn::HttpRequest& request, ipn::HttpResponse& response) { on_http_request(request, response); });
    server.hook_on_client_connected(
        [this](ipn::Server& s, ipn::ServerWebSocketSession& session) { on_client_connected(s, session); });
}

bool routes::on_http_request(ipn::HttpRequest& request, ipn::HttpResponse& response) {
    try {
        auto const parsed = boost::urls::parse_uri_reference(request.target);
        if (!parsed) {
            ipn::Server::construct_bad_request_http_response(request, response, illegal_target);
            return true;
        }
        std::string path = parsed->path();  // percent-decoded
        response.set("Access-Control-Allow-Origin", "*");
        if (path.find('\0') != std::string::npos || has_parent_segment(path)) {
            ipn::Server::construct_bad_request_http_response(request, response, illegal_target);
            return true;
        }
        if (path.empty() || path == "/") path = "/index.html";
        if (path == "/index.html") path = page();
        return serve(path, request, response);
    } catch (std::exception const& e) {
        brisq::console::error(brisq::error(e.what(), "brisq::app::routes::on_http_request()"), "ERROR");
        response.status = 500;
        response.set("Content-Type", ipn::Server::MIME_TYPE_HTML);
        response.body = "Internal server error";
        return true;
    }
}

bool routes::serve(std::string const& path, ipn::HttpRequest& request, ipn::HttpResponse& response) {
    if (path == "/register") {
        routine_register_adapter(request, response);
        return true;
    }
    if (path == "/favicon.svg") {
        std::error_code ec;
        auto file = root_ + id_ + "/favicon.svg";
        if (!fs::exists(file, ec)) file = root_ + "webapp/velyx/favicon.svg";
        answer_with_file(file, request, response, true);
        return true;
    }

    bool const own_folder = path.starts_with("/controls") || path.starts_with("/core");
    auto const webapp = root_ + "webapp";
    auto const file = webapp + (own_folder ? "" : "/velyx") + path;
    if (!resolves_inside(file, webapp)) {
        ipn::Server::construct_bad_request_http_response(request, response, illegal_target);
        return true;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    answer_with_file(file, request, response);
    return true;
}

void routes::routine_register_adapter(ipn::HttpRequest& request, ipn::HttpResponse& response) {
    if (request.body.empty()) {
        response.set("Content-Type", ipn::Server::MIME_TYPE_JSON);
        response.body = compact({{"done", false}, {"message", "Empty request"}});
        return;
    }

    json answer = {{"done", false}};
    std::optional<json> body;
    try {
        body = json::parse(request.body);
    } catch (json::exception const& e) {
        brisq::console::error(brisq::error(e.what(), "routine_register_adapter()"), "ERROR");
        answer["message"] = e.what();
    }

    if (body) {
        if (auto const missing = missing_member(*body)) {
            answer["message"] = *missing;
        } else if (auto const invalid = invalid_member(*body)) {
            answer["message"] = *invalid;
        } else {
            auto const slot = static_cast<std::size_t>((*body)["letter"].get_ref<std::string const&>()[0] - 'A');
            auto const file = configuration_file();
            // The file's text stays on the console: it may hold passwords, and the request
            // carries no credential.
            try {
                std::lock_guard lock(registration_mutex_);
                auto const text = read_file(file);
                if (!text) throw brisq::exception("Can't read instance's configuration file \"" + file + "\"", "");
                json configuration;
                try {
                    configuration = json::parse(*text);
                } catch (json::exception const& e) {
                    throw brisq::exception("Error while parsing the instance's configuration file \"" + file + "\"",
                                           e.what(), "");
                }
                if (!configuration.is_object())
                    throw brisq::exception("The instance's configuration file \"" + file + "\" should hold a JSON object", "");
                configuration[adapter_host_key(slot)] = (*body)["host"];
                configuration[adapter_port_key(slot)] = (*body)["port"];
                replace_file(file, compact(configuration));
                answer["done"] = true;
            } catch (std::exception const& e) {
                auto const* own = dynamic_cast<brisq::exception const*>(&e);
                std::string text = e.what();
                if (own && !own->original_message.empty()) text += "\r" + own->original_message;
                brisq::console::error(brisq::error(text, "routine_register_adapter()"), "ERROR");
                answer["message"] = "The instance's configuration file cannot be updated";
            }
        }
    }

    if (answer["done"].get<bool>()) {
        brisq::console::log("Registration request ACCEPTED");
        try {
            restart_();
        } catch (std::exception const& e) {
            brisq::console::error(brisq::error(std::string("Service restart cannot be started: ") + e.what(),
                                               "routine_register_adapter()"),
                                  "ERROR");
        }
    } else {
        brisq::console::log("Registration request REJECTED");
    }
    response.body = compact(answer);
}

void routes::on_client_connected(ipn::Server&, ipn::ServerWebSocketSession&) {
    std::lock_guard lock(connect_mutex_);
    if (!modules_running_) {
        connect_held_ = true;
        return;
    }
    brisq::messaging::evloop::notify(brisq::messaging::ev_velyx_client_connected().raw_event());
}

void routes::modules_running() {
    // Under the lock: a peer admitted right now is either held here or asks for itself after.
    std::lock_guard lock(connect_mutex_);
    if (std::exchange(modules_running_, true) || !std::exchange(connect_held_, false)) return;
    // One ask serves every held peer: each module's answer is a broadcast.
    brisq::messaging::evloop::notify(brisq::messaging::ev_velyx_client_connected().raw_event());
}

void set_piece_read_hook(piece_read_hook hook) { installed_piece_read_hook = hook; }

void restart_service(std::string const& id) {
    std::thread([id] {
        try {
            brisq::console::log("Restarting...");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            exec("sudo systemctl restart brisq-" + id);
        } catch (std::exception const& e) {
            brisq::console::error(brisq::error(std::string("Service restart failed: ") + e.what(),
                                               "brisq::app::restart_service()"),
                                  "ERROR");
        }
    }).detach();
}

}  // namespace brisq::app
