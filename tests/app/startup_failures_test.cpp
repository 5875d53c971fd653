// The executable's refusals before anything starts: exit codes, boxes and texts.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/version.hpp"
#include "tests/app/sandbox.hpp"

namespace brisq::test {
namespace {

using nlohmann::json;

// 50 stars match a box line: "* ", 46 columns, then " *".
std::string const stars(50, '*');
std::string const version_line = "* BQ-CORE version " + brisq::version::as_string() + "-" + brisq::version::commit();

// Runs the binary directly, with no sandbox or namespaces, because these switches must answer
// without touching any configuration.
TEST(Startup, BuildAndCommitSwitchesPrintOneLineWithoutReadingFiles) {
    struct row {
        std::vector<std::string> arguments;
        std::string expected;
    } const rows[] = {
        {{"--build"}, brisq::version::as_string() + "\n"},
        {{"-b", "-c"}, brisq::version::as_string() + "\n"},
        {{"--commit"}, brisq::version::as_string() + "-" + brisq::version::commit() + "\n"},
        {{"-c", "--run", "nowhere"}, brisq::version::as_string() + "-" + brisq::version::commit() + "\n"},
    };
    for (auto const& r : rows) {
        // The argument vector is streamed on failure so the failing row can be identified.
        child_process core(BQ_CORE_BINARY, r.arguments);
        EXPECT_EQ(core.wait_exit(), 0) << r.arguments[0];
        EXPECT_EQ(core.output(), r.expected) << r.arguments[0];
    }
}

class StartupRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        BQ_REQUIRE_NAMESPACES();
        sandbox = std::make_unique<instance_sandbox>();
    }

    // Runs to the end; nothing may have been started: no firewall call, no database.
    std::string refused(std::vector<std::string> const& arguments, std::string const& id = "") {
        auto core = sandbox->start(arguments);
        auto const code = core->wait_exit();
        EXPECT_EQ(code, 1) << core->output();
        EXPECT_TRUE(sandbox->sudo_calls().empty());
        // The database check only applies when an instance id is given.
        if (!id.empty()) {
            EXPECT_FALSE(std::filesystem::exists(sandbox->instance_folder(id) + "brisq.db"));
        }
        return core->output();
    }

    std::unique_ptr<instance_sandbox> sandbox;
};

TEST_F(StartupRefusal, WithoutDeploymentTheNotDeployedBoxFollowsTheBanner) {
    // No main configuration is written, so the core is not deployed.
    auto const out = refused({"--run", "i1"});
    EXPECT_NE(out.find(stars + "\n" + version_line + "          *\n" + stars + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" NOT DEPLOYED "), std::string::npos);
    EXPECT_NE(out.find("BRISQ ROBOT bundle should be deployed on this machine before executing any commands"),
              std::string::npos);
    // The command hint is searched together with the ANSI colour escapes around it.
    EXPECT_NE(out.find("\033[94mbq-configurator --deploy\033[0m command to deploy BRISQ ROBOT on this machine"),
              std::string::npos)
        << out;
}

TEST_F(StartupRefusal, CommandLineErrorsAndMissingRunPrintTheBannerAndEndWithOne) {
    sandbox->write_main(json{{"address", "abc"}, {"device", "xyz"}}.dump());
    // The same 46-column layout applies: 3 + 40 + 3.
    std::string const address_line = "* abc" + std::string(40, ' ') + "xyz *\n";

    // These are --run without an id, an unknown option and a stray positional word.
    for (auto const& arguments : std::vector<std::vector<std::string>>{{"--run"}, {"--bogus"}, {"stray"}}) {
        auto const out = refused(arguments);
        EXPECT_NE(out.find(" ERROR "), std::string::npos) << arguments[0] << out;
        // Errors of the command line come before the main configuration is read.
        EXPECT_EQ(out.find(address_line), std::string::npos) << out;
        EXPECT_NE(out.find(version_line), std::string::npos);
    }
    // With no arguments or a help switch, the help is printed after the main configuration is
    // read, so the address line is there, and the exit code is still 1.
    for (auto const& arguments : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}}) {
        auto const out = refused(arguments);
        EXPECT_NE(out.find(address_line), std::string::npos) << out;
        EXPECT_NE(out.find("Allowed Options"), std::string::npos);
        EXPECT_NE(out.find("Run Brisq++ Bot instance with given <id>"), std::string::npos);
    }
}

TEST_F(StartupRefusal, MainConfigurationThatCannotBeReadOrParsed) {
    std::string const file = "\"/etc/brisq-ng/configuration.json\"";
    // A directory at the file's path makes reading fail; it is removed afterwards so write_main
    // can create the file.
    std::filesystem::create_directories(std::string(instance_sandbox::root) + "configuration.json");
    auto out = refused({"--run", "i1"});
    EXPECT_NE(out.find("Can't read main configuration file " + file), std::string::npos) << out;
    std::filesystem::remove(std::string(instance_sandbox::root) + "configuration.json");

    // A comment and a trailing comma are both rejected by the parser.
    sandbox->write_main("{\"address\": \"abc\", // no comments\n}");
    out = refused({"--run", "i1"});
    EXPECT_NE(out.find("Error while parsing the main configuration file " + file), std::string::npos) << out;
    EXPECT_NE(out.find("parse error"), std::string::npos);

    // When the address is not a string, the error names the key.
    sandbox->write_main(json{{"address", 17}}.dump());
    out = refused({"--run", "i1"});
    EXPECT_NE(out.find("\"address\""), std::string::npos) << out;
    EXPECT_NE(out.find(version_line), std::string::npos);
}

TEST_F(StartupRefusal, InstanceConfigurationFaultsAreNamedBeforeAnythingStarts) {
    sandbox->write_main(json{{"address", "10.0.0.1"}, {"device", "box"}}.dump());
    std::string const file = "\"/etc/brisq-ng/i1/configuration.json\"";

    // No instance configuration has been written yet, so reading it fails.
    auto out = refused({"--run", "i1"}, "i1");
    EXPECT_NE(out.find("Loading instance config file..."), std::string::npos);
    EXPECT_NE(out.find("Can't read instance's configuration file " + file), std::string::npos) << out;

    sandbox->write_instance("i1", "{\"port\": 9443,}");
    // The --run=i1 form is accepted just like "--run i1".
    out = refused({"--run=i1"}, "i1");
    EXPECT_NE(out.find("Error while parsing the instance's configuration file " + file), std::string::npos) << out;

    // Each row carries one fault, and the text named is what the error must contain.
    struct row {
        json configuration;
        std::string named;
    } const rows[] = {
        {{{"tpl", 8}}, "has no \"port\""},
        {{{"port", "9443"}}, "Key \"port\""},
        {{{"port", 9443}, {"tpl", 3}}, "Key \"tpl\""},
        {{{"port", 9443}, {"users", {{"ann", 5}}}}, "Key \"users\""},
        {{{"port", 9443}, {"adapter_b_port", "7000"}}, "Key \"adapter_b_port\""},
    };
    for (auto const& r : rows) {
        sandbox->write_instance("i1", r.configuration.dump());
        out = refused({"--run", "i1"}, "i1");
        EXPECT_NE(out.find(" ERROR "), std::string::npos) << out;
        EXPECT_NE(out.find(r.named), std::string::npos) << r.named << "\n" << out;
        // None of these faults may get as far as opening the database.
        EXPECT_EQ(out.find("Running DB"), std::string::npos);
    }
}

}  // namespace
}  // namespace brisq::test
