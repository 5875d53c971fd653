/*
 * Tests that check how main and instance configuration texts are parsed, which inputs are refused
 * with configuration_error, how those messages name the file and the key, and how header_text lays
 * out the banner. The refusal helper parses an instance text against a fixed path and hands back
 * the error text, so table rows can look for a substring in it. Most tests build a fresh
 * InstanceConfiguration. The banner test reuses one object and changes only address and device
 * between checks, so each expected text follows from those two fields.
 */
#include "app/configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/banner.hpp"
#include "core/version.hpp"
#include "tests/support/temp_dir.hpp"

namespace brisq::app {
namespace {

// An accepted text yields an empty string, so any table row whose text parses fails its find check
// below.
std::string refusal(std::string const& text) {
    InstanceConfiguration conf;
    try {
        parse_instance_configuration(text, "/x/i1/configuration.json", conf);
    } catch (configuration_error const& e) {
        return e.what();
    }
    return "";
}

TEST(MainConfiguration, TakesItsThreeTextsAndRefusesOtherTypes) {
    InstanceConfiguration conf;
    // The extra key "other" holds an array and the parse still succeeds, so keys outside the three
    // texts are ignored whatever their type.
    parse_main_configuration(R"({"address":"1.2.3.4","device":"box","os":"Debian","other":[1]})", "f", conf);
    EXPECT_EQ(conf.address, "1.2.3.4");
    EXPECT_EQ(conf.device, "box");
    EXPECT_EQ(conf.os, "Debian");

    InstanceConfiguration empty;
    // An empty object is accepted and leaves each text at its default, the empty string.
    parse_main_configuration("{}", "f", empty);
    EXPECT_EQ(empty.address, "");

    // A null value is refused like any other non-string, and so is a top-level array.
    EXPECT_THROW(parse_main_configuration(R"({"device":null})", "f", conf), configuration_error);
    EXPECT_THROW(parse_main_configuration("[]", "f", conf), configuration_error);
    try {
        // The block comment makes the text invalid JSON, so this takes the parse-failure path
        // rather than a type refusal.
        parse_main_configuration("{\"os\": \"x\" /* no comments */}", "/etc/brisq-ng/configuration.json", conf);
        FAIL();
    } catch (configuration_error const& e) {
        std::string const text = e.what();
        // rfind with start position 0 can only match at index 0, so this is a starts-with check:
        // quoted path, then a carriage return, then the parser's own message.
        EXPECT_EQ(text.rfind("Error while parsing the main configuration file \"/etc/brisq-ng/configuration.json\"\r", 0),
                  0u)
            << text;
        EXPECT_NE(text.find("parse error"), std::string::npos);
    }
}

TEST(InstanceConfiguration, DefaultsWhenOnlyThePortIsGiven) {
    InstanceConfiguration conf;
    // Only port is required; every other key falls back to its default.
    auto const settings = parse_instance_configuration(R"({"port":9443})", "f", conf);
    EXPECT_EQ(settings.tpl, algo::tpl::ABX);
    EXPECT_EQ(settings.port, 9443);
    EXPECT_TRUE(settings.users.empty());
    // Every adapter slot, however many there are, is left with an empty host and port 0.
    for (auto const& a : settings.adapters) {
        EXPECT_EQ(a.host, "");
        EXPECT_EQ(a.port, 0);
    }
    EXPECT_EQ(conf.comment, "");
    EXPECT_EQ(conf.unit_id, 0);
    EXPECT_FALSE(conf.production);
    EXPECT_FALSE(conf.experimental);
    EXPECT_EQ(conf.log.count(), 0);
}

TEST(InstanceConfiguration, ReadsEveryKey) {
    InstanceConfiguration conf;
    // Edge values: 65535 is the top of the port range, -2147483648 is the lowest 32-bit int, and
    // bob's empty password is kept rather than dropped.
    auto const settings = parse_instance_configuration(R"({
        "tpl": 8, "port": 65535, "comment": "main", "unit_id": -2147483648, "production": true,
        "experimental": true, "users": {"ann": "pw1", "bob": ""}, "log": 30,
        "adapter_a_host": "10.0.0.1", "adapter_a_port": 7001, "adapter_b_host": "b.example", "adapter_b_port": 7002,
        "adapter_c_host": "", "adapter_c_port": 0, "adapter_d_host": "::1", "adapter_d_port": 7004})",
                                                       "f", conf);
    EXPECT_EQ(settings.port, 65535);
    EXPECT_EQ(conf.comment, "main");
    EXPECT_EQ(conf.unit_id, -2147483648);
    EXPECT_TRUE(conf.production);
    EXPECT_TRUE(conf.experimental);
    EXPECT_EQ(settings.users, (std::map<std::string, std::string>{{"ann", "pw1"}, {"bob", ""}}));
    EXPECT_EQ(conf.log.count(), 30);
    EXPECT_EQ(settings.adapters[0].host, "10.0.0.1");
    EXPECT_EQ(settings.adapters[1].port, 7002);
    EXPECT_EQ(settings.adapters[3].host, "::1");
    EXPECT_EQ(settings.adapters[3].port, 7004);

    // The HH algorithm reads only A and B: what it never reads cannot refuse it.
    InstanceConfiguration hh_conf;
    auto const hh = parse_instance_configuration(
        R"({"tpl":1,"port":1,"adapter_a_host":"a","adapter_a_port":1,"adapter_c_port":"x"})", "f", hh_conf);
    EXPECT_EQ(hh.tpl, algo::tpl::HH);
    EXPECT_EQ(hh.adapters[0].host, "a");
    // Slot C keeps its defaults because the HH algorithm never reads it, even though its port text
    // is invalid.
    EXPECT_EQ(hh.adapters[2].host, "");

    // A whole number written with a fraction part is still that number.
    EXPECT_EQ(parse_instance_configuration(R"({"tpl":8.0,"port":80.0})", "f", hh_conf).port, 80);
}

TEST(InstanceConfiguration, RefusalsNameTheKey) {
    // Each row pairs an input with a substring its message must hold. The near-limit rows probe
    // ranges: port 65536 is one past 65535, unit_id 2147483648 is one past the 32-bit maximum, and
    // tpl 18446744073709551615 is 2^64 - 1.
    struct row {
        char const* text;
        char const* expected;
    } const rows[] = {
        {R"({})", "The instance's configuration file \"/x/i1/configuration.json\" has no \"port\""},
        {R"({"tpl":8})", "has no \"port\""},
        {R"({"port":null})", "Key \"port\""},
        {R"({"port":-1})", "Key \"port\""},
        {R"({"port":65536})", "Key \"port\" of the instance's configuration file \"/x/i1/configuration.json\" should be"},
        {R"({"port":"9443"})", "Key \"port\""},
        {R"({"port":94.5})", "Key \"port\""},
        {R"({"port":true})", "Key \"port\""},
        {R"({"port":1,"tpl":3})", "Key \"tpl\""},
        {R"({"port":1,"tpl":0})", "Key \"tpl\""},
        {R"({"port":1,"tpl":"8"})", "Key \"tpl\""},
        {R"({"port":1,"tpl":18446744073709551615})", "Key \"tpl\""},
        {R"({"port":1,"comment":5})", "Key \"comment\""},
        {R"({"port":1,"unit_id":2147483648})", "Key \"unit_id\""},
        {R"({"port":1,"unit_id":"7"})", "Key \"unit_id\""},
        {R"({"port":1,"production":"yes"})", "Key \"production\""},
        {R"({"port":1,"experimental":1})", "Key \"experimental\""},
        {R"({"port":1,"users":[]})", "Key \"users\""},
        {R"({"port":1,"users":{"ann":1}})", "Key \"users\""},
        {R"({"port":1,"log":-1})", "Key \"log\""},
        {R"({"port":1,"log":"7"})", "Key \"log\""},
        {R"({"port":1,"adapter_a_host":1})", "Key \"adapter_a_host\""},
        {R"({"port":1,"adapter_c_port":"x"})", "Key \"adapter_c_port\""},
        {R"({"port":1,"adapter_d_port":70000})", "Key \"adapter_d_port\""},
        {R"({"port":1,"tpl":1,"adapter_b_host":false})", "Key \"adapter_b_host\""},
        {R"([1,2])", "should hold a JSON object"},
        {R"({"port":1)", "Error while parsing the instance's configuration file \"/x/i1/configuration.json\"\r"},
    };
    // refusal runs a second time only to print the actual message when the check fails.
    for (auto const& r : rows) EXPECT_NE(refusal(r.text).find(r.expected), std::string::npos) << r.text << " -> " << refusal(r.text);
}

TEST(ConfigurationFiles, UnreadableFilesAreNamed) {
    brisq::test::temp_dir dir;
    InstanceConfiguration conf;
    auto const missing = dir.str() + "/absent.json";
    try {
        read_main_configuration(missing, conf);
        FAIL();
    } catch (configuration_error const& e) {
        // The whole message is compared, so the path must appear exactly as it was passed in.
        EXPECT_EQ(std::string(e.what()), "Can't read main configuration file \"" + missing + "\"");
    }
    try {
        read_instance_configuration(dir.str(), conf);  // a folder opens but cannot be read
        FAIL();
    } catch (configuration_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read instance's configuration file \"" + dir.str() + "\"");
    }
}

TEST(Banner, AddressLineIsPaddedToFiftyColumns) {
    std::string const stars(50, '*');
    // The version line ends in ten spaces and a star.
    std::string const version = "* BQ-CORE version " + brisq::version::as_string() + "-" + brisq::version::commit() +
                                "          *\n";
    InstanceConfiguration conf;
    EXPECT_EQ(header_text(conf), stars + "\n" + version + stars + "\n");

    conf.address = "abc";
    conf.device = "xyz";
    // The address line is padded to 50 columns: "* " (2) + "abc" (3) + 40 spaces + "xyz" (3) + "
    // *" (2) = 50.
    EXPECT_EQ(header_text(conf), stars + "\n" + version + "* abc" + std::string(40, ' ') + "xyz *\n" + stars + "\n");

    conf.address = std::string(40, 'a');
    conf.device = std::string(10, 'd');
    // Address and device together take 50 characters, more than the 46 that fit. They get no
    // padding and are not cut, so this line is 54 columns wide.
    EXPECT_EQ(header_text(conf), stars + "\n" + version + "* " + conf.address + conf.device + " *\n" + stars + "\n");

    conf.address = std::string(23, 'a');
    conf.device = std::string(23, 'd');  // exactly 46: no padding, 50 columns
    auto const text = header_text(conf);
    EXPECT_NE(text.find("* " + conf.address + conf.device + " *\n"), std::string::npos);

    conf.address = "";
    conf.device = "dev";  // without an address there is no third line at all
    EXPECT_EQ(header_text(conf), stars + "\n" + version + stars + "\n");
}

}  // namespace
}  // namespace brisq::app
