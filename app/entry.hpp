#pragma once

namespace brisq::app {

// Installs signal_callback_handler for SIGINT and SIGTERM.
void install_signal_handler();

// Signal context only sets flags: the main thread writes the console line when it next
// looks (report_signal), so the handler never waits for the console lock.
void signal_callback_handler(int signal);

// Start-up after the money self-test, the main loop and the orderly shut-down.
// Returns the exit code.
int run(int argc, char** argv);

}  // namespace brisq::app
