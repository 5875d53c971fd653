#include "app/entry.hpp"

#include <atomic>
#include <boost/program_options.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "algo/abx/algorithm.hpp"
#include "algo/hh/algorithm.hpp"
#include "algo/trade_algorithm.hpp"
#include "app/banner.hpp"
#include "app/configuration.hpp"
#include "app/routes.hpp"
#include "app/shell.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/descriptors.hpp"
#include "core/enums.hpp"
#include "core/exception.hpp"
#include "core/instance_configuration.hpp"
#include "core/version.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/evloop.hpp"

namespace brisq::app {

namespace {

namespace po = boost::program_options;

std::atomic<bool> terminated_flag{false};
std::atomic<int> pending_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

std::string const frame = "bq-core::main()";
std::string const chain_file = "/etc/letsencrypt/live/brisq/fullchain.pem";
std::string const key_file = "/etc/letsencrypt/live/brisq/privkey.pem";

// Live until the process ends; kept here so that they stay reachable.
ipn::Server* srv = nullptr;
routes* http_routes = nullptr;
algo::trade_algorithm* algorithm = nullptr;

void report_signal() {
    int const signal = pending_signal.exchange(0);
    if (signal != 0) brisq::console::log("RECEIVED SYSTEM SIGNAL " + std::to_string(signal));
}

void say(std::string const& line) {
    std::lock_guard lock(brisq::console::stdout_mtx);
    std::cout << line << std::endl;
}

// Prints the failure with this frame added; any other exception is first wrapped in one of ours.
void print_failure(std::exception const& e) {
    auto const* own = dynamic_cast<brisq::exception const*>(&e);
    brisq::exception failure = own ? *own : brisq::exception(e.what(), "");
    failure.where.push_back(frame);
    brisq::console::exception(failure, "");
}

// The server first, then the journal's hold on it, then the bus: no pipe thread may still
// run a handler while the program's statics are destroyed in an unknown order.
void stop_server_and_bus() {
    if (srv) srv->stop();
    try {
        brisq::journal::release_server();
        brisq::messaging::evloop::instance().stop();
    } catch (std::exception const& e) {
        print_failure(e);
    }
}

std::string not_deployed_text() {
    return "BRISQ ROBOT bundle should be deployed on this machine before executing any commands\rRun \033[" +
           brisq::console::FG_BRIGHT_BLUE + "mbq-configurator --deploy\033[0m command to deploy BRISQ ROBOT on this machine";
}

algo::trade_algorithm* build_algorithm(instance_settings const& settings,
                                       std::shared_ptr<InstanceConfiguration> const& conf) {
    auto const& a = settings.adapters;
    if (settings.tpl == algo::tpl::HH)
        return new algo::HH::algorithm(conf, srv, a[0].host, a[0].port, a[1].host, a[1].port);
    return new algo::ABX::algorithm(conf, srv, a[0].host, a[0].port, a[1].host, a[1].port, a[2].host, a[2].port,
                                    a[3].host, a[3].port);
}

int start_and_drive(po::variables_map const& options, po::options_description const& description) {
    auto conf = std::make_shared<InstanceConfiguration>();

    if (options["build"].as<bool>()) {
        say(brisq::version::as_string());
        return 0;
    }
    if (options["commit"].as<bool>()) {
        say(brisq::version::as_string() + "-" + brisq::version::commit());
        return 0;
    }

    std::string const root = brisq::commons::PATH;
    std::error_code ec;
    if (!std::filesystem::exists(root + "/configuration.json", ec)) {
        print_header(*conf);
        brisq::console::error(not_deployed_text(), "NOT DEPLOYED");
        return 1;
    }

    try {
        read_main_configuration(root + "configuration.json", *conf);
    } catch (configuration_error const& e) {
        print_header(*conf);
        brisq::console::error(e.what(), "ERROR");
        return 1;
    }
    print_header(*conf);

    if (!options.count("run")) {
        std::lock_guard lock(brisq::console::stdout_mtx);
        std::cout << description << std::endl;
        return 1;
    }

    conf->id = options["run"].as<std::string>();
    // Strangers on the dashboard port may hold many connections at once; the server keeps a
    // reserve of descriptors for the venues, the database and dashboards out of their reach.
    auto const descriptors = brisq::descriptors::raise_limit();
    say("Open descriptors allowed: " + (descriptors ? std::to_string(*descriptors) : std::string("no limit")));
    say("Loading instance config file...");
    instance_settings settings;
    try {
        settings = read_instance_configuration(root + conf->id + "/configuration.json", *conf);
    } catch (configuration_error const& e) {
        brisq::console::error(e.what(), "ERROR");
        return 1;
    }

    std::string const folder = root + conf->id + "/";
    say("Running DB " + folder);
    try {
        brisq::database::db::run(folder);
        brisq::database::db::init();
    } catch (std::exception const& e) {
        print_failure(e);
        return 1;
    }

    srv = new ipn::Server(brisq::application::CORE, settings.port, conf);
    srv->certificate_chain_file = chain_file;
    srv->private_key_file = key_file;

    // The rule is appended on every start; without it the dashboard is unreachable from
    // outside, but the robot itself can still trade.
    try {
        exec("sudo iptables -A INPUT -p tcp --dport " + std::to_string(settings.port) + " -j ACCEPT");
    } catch (std::exception const& e) {
        brisq::console::error(brisq::error(std::string("Firewall rule not added: ") + e.what(), frame), "ERROR");
    }

    http_routes = new routes(root, conf->id, settings.tpl);
    http_routes->install(*srv);
    srv->users = settings.users;
    srv->run();

    // A failure before the algorithm runs ends with 1; the server is stopped first so that
    // no server thread outlives the statics it uses.
    try {
        algorithm = build_algorithm(settings, conf);
        brisq::registry::init();
    } catch (std::exception const& e) {
        print_failure(e);
        stop_server_and_bus();
        return 1;
    }

    try {
        algorithm->run();
        http_routes->modules_running();
    } catch (brisq::exception const& e) {
        brisq::console::exception(e, "");
        terminated_flag = true;
    } catch (std::exception const& e) {
        print_failure(e);
        terminated_flag = true;
    }

    while (!terminated_flag) {
        try {
            algorithm->routine();
        } catch (std::exception const& e) {
            print_failure(e);
            terminated_flag = true;
        }
        report_signal();
    }
    report_signal();

    try {
        algorithm->stop();
    } catch (std::exception const& e) {
        print_failure(e);
    }
    stop_server_and_bus();
    // After the last save and the journal's last record: the file on disk holds every commit.
    try {
        brisq::database::db::stop();
    } catch (std::exception const& e) {
        print_failure(e);
    }
    return 0;
}

}  // namespace

void signal_callback_handler(int signal) {
    pending_signal = signal;
    terminated_flag = true;
}

void install_signal_handler() {
    struct sigaction action {};
    action.sa_handler = signal_callback_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int run(int argc, char** argv) {
    po::options_description description("Allowed Options");
    description.add_options()("help,h", "Show help (this message, actually)")(
        "build,b", po::bool_switch()->default_value(false), "Show current build number and exit")(
        "commit,c", po::bool_switch()->default_value(false), "Show current GIT commit SHA and exit")(
        "run", po::value<std::string>(), "Run Brisq++ Bot instance with given <id>");

    po::variables_map options;
    try {
        // No positional arguments are taken: one is an error like an unknown option.
        po::positional_options_description const none;
        po::store(po::command_line_parser(argc, argv).options(description).positional(none).run(), options);
        po::notify(options);
    } catch (po::error const& e) {
        print_header(InstanceConfiguration{});
        brisq::console::error(e.what(), "ERROR");
        return 1;
    }

    try {
        return start_and_drive(options, description);
    } catch (std::exception const& e) {
        print_failure(e);
    }
    stop_server_and_bus();
    return 1;
}

}  // namespace brisq::app
