// bq-demo-adapter: a simulated venue for the main job's demo. Like a real adapter it reports its
// exchange operative once the core has handed over its settings, then a book that moves (a
// seeded walk that stays near its start price), the account's position, margin and funding
// figures, and it answers orders as the exchange would.
//   bq-demo-adapter --port N --cert CHAIN.pem --key KEY.pem [--id ID] [--seed S] [--price P]
//                   [--tick-ms MS] [--account NAME]
// Runs until SIGTERM. SIGINT is ignored: a Ctrl-C at the terminal is for the core, which stops
// first; the demo script then ends the venues.
#include <csignal>
#include <ctime>
#include <iostream>
#include <map>
#include <string>

#include "tests/support/ipn/simulated_venue.hpp"

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (!args.count("--port") || !args.count("--cert") || !args.count("--key")) {
        std::cerr << "usage: " << argv[0]
                  << " --port N --cert CHAIN.pem --key KEY.pem [--id ID] [--seed S] [--price P] [--tick-ms MS]"
                     " [--account NAME]\n";
        return 2;
    }
    std::signal(SIGINT, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brisq::test::SimulatedVenue::Options options;
        options.adapter.port = static_cast<std::uint16_t>(std::stoi(args["--port"]));
        options.adapter.chain_file = args["--cert"];
        options.adapter.key_file = args["--key"];
        if (args.count("--id")) options.adapter.id = args["--id"];
        if (args.count("--seed")) options.seed = std::stoull(args["--seed"]);
        if (args.count("--price")) options.start_price = std::stod(args["--price"]);
        if (args.count("--account")) options.account = args["--account"];
        options.tick_interval = std::chrono::milliseconds(args.count("--tick-ms") ? std::stoi(args["--tick-ms"]) : 250);
        options.funding_interval = std::chrono::minutes(1);
        brisq::test::SimulatedVenue venue(options);
        std::cout << "demo venue " << options.adapter.id << " (" << options.ticker << " from " << options.start_price
                  << ", a book step every " << options.tick_interval.count() << " ms) listening on port "
                  << venue.port() << std::endl;
        // A line of market data every ten seconds beside the core's console, until SIGTERM.
        timespec const every{10, 0};
        while (sigtimedwait(&signals, nullptr, &every) < 0) {
            auto const book = venue.book();
            auto const account = venue.account();
            std::cout << "[" << options.adapter.id << "] " << options.ticker << " bid " << book.best_bid() << " ask "
                      << book.best_ask() << " position " << account.position << " equity " << account.equity
                      << std::endl;
        }
    } catch (std::exception const& e) {
        std::cerr << "bq-demo-adapter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
