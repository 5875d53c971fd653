/*
 * Turns the two JSON configuration files into settings. read_* loads a file's bytes, parse_object
 * demands a JSON object, and a reader checks each known key's type and range, throwing
 * configuration_error that names the key and the file. The main file fills address, device and os
 * of the shared InstanceConfiguration. The instance file fills more of it and returns the
 * algorithm kind, port, users and adapter addresses. Absent keys take defaults, and keys that are
 * never read are ignored.
 */
#include "app/configuration.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/files.hpp"

namespace brisq::app {

namespace {

using json = nlohmann::json;

std::string quoted(std::string const& text) { return "\"" + text + "\""; }

// Reads the keys of one file and names the file and the key in every refusal.
class reader {
public:
    reader(json const& object, std::string description, std::string file)
        : object_(object), description_(std::move(description)), file_(std::move(file)) {}

    // Gives a pointer into the held object, or nullptr when the key is absent; the pointer lives
    // as long as that object.
    json const* find(std::string const& key) const {
        auto const it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    // Never returns. The message reads, for example, Key "port" of the instance's configuration
    // file "x.json" should be an integer from 0 to 65535.
    [[noreturn]] void refuse(std::string const& key, std::string const& expectation) const {
        throw configuration_error("Key " + quoted(key) + " of the " + description_ + " " + quoted(file_) +
                                  " should be " + expectation);
    }

    // An absent key gives nullopt so the caller picks the default; a present key of another JSON
    // type throws instead of falling back.
    std::optional<std::string> text(std::string const& key) const {
        auto const* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) refuse(key, "a string");
        return value->get<std::string>();
    }

    std::optional<bool> boolean(std::string const& key) const {
        auto const* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_boolean()) refuse(key, "true or false");
        return value->get<bool>();
    }

    // A JSON integer (or a number with no fraction) within [low, high].
    std::optional<std::int64_t> integer(std::string const& key, std::int64_t low, std::int64_t high,
                                        std::string const& expectation) const {
        auto const* value = find(key);
        if (!value) return std::nullopt;
        std::optional<std::int64_t> number;
        // The parser keeps non-negative integers as unsigned; one above the int64 maximum leaves
        // number empty and is refused.
        if (value->is_number_unsigned()) {
            auto const u = value->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                number = static_cast<std::int64_t>(u);
        } else if (value->is_number_integer()) {
            number = value->get<std::int64_t>();
        } else if (value->is_number_float()) {
            double const d = value->get<double>();
            // A float counts only when whole and below 9e15 in size, where a double still holds
            // each integer exactly: 3.0 gives 3, while 3.5 and 1e300 are refused.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) number = static_cast<std::int64_t>(d);
        }
        // Strings, booleans, fractions and out-of-range numbers all end here with the same
        // expectation text.
        if (!number || *number < low || *number > high) refuse(key, expectation);
        return number;
    }

private:
    // A reference: the parsed object must outlive the reader, as it does where both are locals of
    // one parse function.
    json const& object_;
    std::string description_;
    std::string file_;
};

json parse_object(std::string const& text, std::string const& file, std::string const& parse_error_text,
                  std::string const& description) {
    json object;
    try {
        object = json::parse(text);
    } catch (json::exception const& e) {
        throw configuration_error(parse_error_text + " " + quoted(file) + "\r" + e.what());
    }
    // A document that parses as an array or a number is refused here, so every reader lookup runs
    // on an object.
    if (!object.is_object()) throw configuration_error("The " + description + " " + quoted(file) + " should hold a JSON object");
    return object;
}

std::string const main_description = "main configuration file";
std::string const instance_description = "instance's configuration file";

constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string adapter_host_key(std::size_t slot) {
    // Slot 2 gives adapter_c_host; the letter is 'a' plus the slot.
    return std::string("adapter_") + static_cast<char>('a' + slot) + "_host";
}

std::string adapter_port_key(std::size_t slot) {
    return std::string("adapter_") + static_cast<char>('a' + slot) + "_port";
}

void parse_main_configuration(std::string const& text, std::string const& file, InstanceConfiguration& conf) {
    auto const object = parse_object(text, file, "Error while parsing the main configuration file", main_description);
    reader const keys(object, main_description, file);
    // An absent key sets the field to empty, replacing any earlier value.
    conf.address = keys.text("address").value_or("");
    conf.device = keys.text("device").value_or("");
    conf.os = keys.text("os").value_or("");
}

// read_file gives nothing for a missing, unreadable or folder path, and that becomes a
// configuration_error.
void read_main_configuration(std::string const& file, InstanceConfiguration& conf) {
    auto const text = read_file(file);
    if (!text) throw configuration_error("Can't read main configuration file " + quoted(file));
    parse_main_configuration(*text, file, conf);
}

instance_settings parse_instance_configuration(std::string const& text, std::string const& file,
                                               InstanceConfiguration& conf) {
    auto const object =
        parse_object(text, file, "Error while parsing the instance's configuration file", instance_description);
    reader const keys(object, instance_description, file);
    instance_settings settings;

    // Absent means 8. The range check refuses non-integers and negatives, and the next check
    // refuses every other integer, such as 2, with the same text.
    auto const tpl = keys.integer("tpl", 0, int32_max, "1 (HH) or 8 (2+X)").value_or(8);
    if (tpl != static_cast<std::int64_t>(algo::tpl::HH) && tpl != static_cast<std::int64_t>(algo::tpl::ABX))
        keys.refuse("tpl", "1 (HH) or 8 (2+X)");
    settings.tpl = static_cast<algo::tpl>(tpl);

    auto const port = keys.integer("port", 0, 65535, "an integer from 0 to 65535");
    // Only absence reaches this message; a wrong type or range has already been refused by
    // integer.
    if (!port) throw configuration_error("The " + instance_description + " " + quoted(file) + " has no \"port\"");
    settings.port = static_cast<std::uint16_t>(*port);

    conf.comment = keys.text("comment").value_or("");
    conf.unit_id = static_cast<std::int32_t>(
        keys.integer("unit_id", int32_min, int32_max, "a 32-bit signed integer").value_or(0));
    conf.production = keys.boolean("production").value_or(false);
    conf.experimental = keys.boolean("experimental").value_or(false);

    if (auto const* users = keys.find("users")) {
        if (!users->is_object()) keys.refuse("users", "an object of user names and password strings");
        for (auto const& [user, password] : users->items()) {
            // Every value must be a string; one bad entry refuses the whole object.
            if (!password.is_string()) keys.refuse("users", "an object of user names and password strings");
            settings.users[user] = password.get<std::string>();
        }
    }

    // A negative retention would put the cut-off in the future and delete today's logs.
    if (auto const days = keys.integer("log", 0, int32_max, "a whole number of days from 0"))
        conf.log = std::chrono::days(*days);

    // HH reads only slots 0 and 1, so the adapter_c and adapter_d keys are ignored and those slots
    // keep their defaults.
    std::size_t const slots = settings.tpl == algo::tpl::HH ? 2 : 4;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        settings.adapters[slot].host = keys.text(adapter_host_key(slot)).value_or("");
        settings.adapters[slot].port = static_cast<std::int32_t>(
            keys.integer(adapter_port_key(slot), 0, 65535, "an integer from 0 to 65535").value_or(0));
    }
    return settings;
}

instance_settings read_instance_configuration(std::string const& file, InstanceConfiguration& conf) {
    auto const text = read_file(file);
    if (!text) throw configuration_error("Can't read instance's configuration file " + quoted(file));
    return parse_instance_configuration(*text, file, conf);
}

}  // namespace brisq::app
