// The retention samples as a start finds them in the registry: the index (the input up to its
// first line feed) and two blocks (the rest, cut in the middle), or, when the input starts with
// "L", an earlier version's single blob (the rest). The module loads them, exports them and
// stores them again; whatever is stored, nothing may crash, and a second start finds what the
// first one loaded.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "algo/universal/data_retention.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "fuzz/quiet_database.hpp"
#include "tests/algo/universal/retention_sources.hpp"

using namespace brisq;
using algo::universal::DataRetention;

namespace {

void open_database() {
    fuzz::open_quiet_database("/tmp/bq-fuzz-retention-XXXXXX");
    database::db::exec("PRAGMA synchronous = OFF;");
}

void store(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    if (!input.empty() && input[0] == 'L') {
        registry::setBlob(DataRetention::FIELD_DATASET, {input.begin() + 1, input.end()});
        return;
    }
    auto const line = input.find('\n');
    registry::setString(DataRetention::DATASET_INDEX, input.substr(0, line));
    if (line == std::string::npos) return;
    std::string const rest = input.substr(line + 1);
    auto const half = rest.size() / 2;
    registry::setBlob(DataRetention::DATASET_CHUNK + "0", {rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(half)});
    registry::setBlob(DataRetention::DATASET_CHUNK + "1", {rest.begin() + static_cast<std::ptrdiff_t>(half), rest.end()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const opened = (open_database(), true);
    (void)opened;
    database::db::exec("DELETE FROM registry WHERE key LIKE 'data_retention:%';");
    try {
        store(data, size);
    } catch (std::exception const&) {
        return 0;
    }
    // A start: a Cloud of its own, the module loading what is stored.
    auto const start = [](auto&& with) {
        auto cloud = std::make_shared<algo::universal::Cloud>();
        {
            test::source_fields const sources(*cloud);
            auto const m = std::make_shared<DataRetention>(cloud);
            m->begin();
            m->run();
            with(*m);
            m->stop();
        }
        cloud->pipe->stop();
    };
    std::vector<std::uint8_t> loaded;
    start([&](DataRetention& m) {
        loaded = DataRetention::encode(m.records());
        (void)m.csv();
        // Stored again as loaded: the next start finds the same samples.
        m.save_dataset();
        m.wait_for_save();
    });
    start([&](DataRetention& m) {
        if (DataRetention::encode(m.records()) != loaded) std::abort();
    });
    return 0;
}
