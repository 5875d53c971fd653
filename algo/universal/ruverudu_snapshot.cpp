#include "algo/universal/ruverudu_snapshot.hpp"

#include <cstdint>

#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "cloud/database.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

using namespace std::chrono_literals;

namespace {

std::string create_statement() {
    return "CREATE TABLE IF NOT EXISTS \"" + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME +
           "\" (\"ts\" INTEGER NOT NULL,\"field\" INTEGER NOT NULL,\"value\" REAL);";
}

std::int64_t epoch_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

RuveruduSnapshot::RuveruduSnapshot(std::shared_ptr<Cloud> cloud_)
    : Module(std::move(cloud_)),
      next(std::chrono::system_clock::time_point(std::chrono::seconds(epoch_seconds(clock::now()))) + 1s) {
    balance = cloud->get_field<currency::Currency<currency::USD>>(RuveruduBalance::FIELD_BALANCE);
    position_a = cloud->get_field<currency::Currency<currency::CONT>>(RuveruduAccount::FIELD_POSITION + "A");
    position_0 = cloud->get_field<currency::Currency<currency::ASSET>>(RuveruduPositionDEX::FIELD_POSITION_0);
}

RuveruduSnapshot::~RuveruduSnapshot() { sqlite3_finalize(insert); }

void RuveruduSnapshot::run() {
    console::log("Module started: Ruverudu Snapshot");
    // A failure here shows at the first insert, which is reported.
    database::db::exec(create_statement());
}

void RuveruduSnapshot::routine() {
    if (clock::now() < next) return;
    next += 1s;  // from the schedule, not from now: a late loop catches up
    if (!prepared()) return;  // this sample is lost; the next one prepares again
    bool reported = false;
    int const rc = database::db::transaction([&] {
        // The three rows of one sample are kept together or not at all.
        if (!snapshot(FIELD_BALANCE, balance->get().value()) || !snapshot(FIELD_POSITION_A, position_a->get().value()) ||
            !snapshot(FIELD_POSITION_B, position_0->get().value())) {
            reported = true;
            return SQLITE_ERROR;
        }
        return SQLITE_OK;
    });
    if (rc != SQLITE_OK && !reported) report(rc, "while writing the snapshot to the database!");
}

bool RuveruduSnapshot::prepared() {
    if (insert) return true;
    // A table that was never made (or was dropped) is made before the statement needs it.
    database::db::exec(create_statement());
    std::string const sql = "INSERT INTO " + SNAPSHOTS_TABLE_NAME + " (ts, field, value) VALUES (:ts, :field, :value);";
    int const rc = sqlite3_prepare_v2(database::db::ptr(), sql.c_str(), -1, &insert, nullptr);
    if (rc == SQLITE_OK && insert) {
        preparation_failed = false;
        return true;
    }
    sqlite3_finalize(insert);
    insert = nullptr;
    // Tried again every second, but said once: the cause stays until someone mends it.
    if (!preparation_failed) report(rc, "while preparing the snapshot statement!");
    preparation_failed = true;
    return false;
}

bool RuveruduSnapshot::snapshot(int const& field, double const& value) {
    if (!prepared()) return false;
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, sqlite3_bind_parameter_index(insert, ":ts"), epoch_seconds(clock::now()));
    sqlite3_bind_int(insert, sqlite3_bind_parameter_index(insert, ":field"), field);
    sqlite3_bind_double(insert, sqlite3_bind_parameter_index(insert, ":value"), value);
    int const rc = database::db::step_write(insert);
    if (rc == SQLITE_DONE) return true;
    report(rc, "while writing the snapshot to the database!");
    return false;
}

void RuveruduSnapshot::report(int rc, std::string const& what) {
    std::string const text = "Error #" + std::to_string(rc) + " " + what + " " + sqlite3_errmsg(database::db::ptr());
    console::error(text, "brisq::algo::universal::RuveruduSnapshot");
    journal::error(text, 0, uid(std::uint64_t{0}), "");
}

}  // namespace brisq::algo::universal
