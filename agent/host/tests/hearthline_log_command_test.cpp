// `hearthline log` run as a program in a fresh machine-state root.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "program_run.h"
#include "test_root.h"

namespace {

using Outcome = hl_test::ProgramRun;

// No stdin path is passed, so RunProgram's own default applies.
Outcome RunHearthline(const std::vector<std::string>& args) { return hl_test::RunProgram(HEARTHLINE_PROGRAM, args); }

// The agent log below the test root, where `log` is expected to append its records.
std::string LogFile() { return hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"); }

TEST(HearthlineLogCommand, UsageErrorsNameTheProblemOnOneLine) {
    // message is searched for anywhere in stderr, so some cases give only its tail, such as "not
    // '-1'".
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "usage: hearthline COMMAND"},
        {{"frobnicate"}, "hearthline: unknown command 'frobnicate'"},
        {{"log"}, "hearthline log: no text to log"},
        {{"log", "--source", "s"}, "hearthline log: no text to log"},
        {{"log", "x", "--severity"}, "hearthline log: --severity needs a value"},
        {{"log", "--severity", "abc", "x"}, "--severity needs a number from 0 to 4294967295, not 'abc'"},
        {{"log", "--severity=4294967296", "x"}, "not '4294967296'"},
        {{"log", "--severity", "-1", "x"}, "not '-1'"},
        {{"log", "--source=", "x"}, "hearthline log: --source needs a name"},
        {{"log", "--verbose", "x"}, "hearthline log: unknown option '--verbose'"},
    };
    for (const Case& c : cases) {
        Outcome run = RunHearthline(c.args);
        EXPECT_EQ(64, run.exitCode) << c.message;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // The call without arguments prints usage text that may span several lines, so only the
        // other cases are held to one line.
        if (!c.args.empty()) {
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        }
    }
    // None of these failed calls may create the log file.
    EXPECT_FALSE(std::ifstream(LogFile()).good());
}

TEST(HearthlineLogCommand, HelpSaysHowToUseIt) {
    Outcome top = RunHearthline({"--help"});
    EXPECT_EQ(0, top.exitCode);
    EXPECT_NE(std::string::npos, top.out.find("log          write one record to the agent log")) << top.out;
    Outcome log = RunHearthline({"log", "--help"});
    EXPECT_EQ(0, log.exitCode);
    EXPECT_EQ(0u, log.out.find("usage: hearthline log [--severity N] [--source NAME] [--] TEXT...\n")) << log.out;
}

TEST(HearthlineLogCommand, WritesOneRecordBelowTheRoot) {
    // console is the expected standard output. Only the third case writes one: a tab-separated
    // line ending in CR LF, with severity 0x04000002 recorded as 2.
    struct Case {
        std::vector<std::string> args;
        std::string severity, source, text, console;
    } cases[] = {
        {{"log", "hello", "world"}, "4", "hearthline", "hello world", ""},
        {{"log", "--severity", "1", "--source", "demo", "a", "<b>", "&", "]]>"}, "1", "demo", "a <b> & ]]&gt;", ""},
        {{"log", "--severity=0x04000002", "--", "-dash", "\xc3\xa9t\xc3\xa9"},
         "2",
         "hearthline",
         "-dash \xc3\xa9t\xc3\xa9",
         "*WARN\thearthline\t\t-dash \xc3\xa9t\xc3\xa9\r\n"},
    };
    // Counts the records so far. Each run appends one to the same file, so after the nth case
    // there must be n events.
    size_t expected = 0;
    for (const Case& c : cases) {
        Outcome run = RunHearthline(c.args);
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(c.console, run.out);
        ++expected;

        // The log is a run of event elements with no single root, so it is wrapped in <log> to
        // parse as one document.
        std::string wrapped = "<log>" + hl_test::ReadFile(LogFile()) + "</log>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(wrapped.data(), wrapped.size()));
        std::vector<pugi::xml_node> events;
        for (pugi::xml_node e : doc.child("log").children("event")) events.push_back(e);
        ASSERT_EQ(expected, events.size());
        pugi::xml_node last = events.back();
        EXPECT_EQ(c.severity, last.attribute("severity").value());
        EXPECT_EQ(c.source, last.attribute("source").value());
        EXPECT_EQ("hearthline", std::string(last.attribute("process").value()));
        EXPECT_EQ(c.text, last.text().get());
    }
}

}  // namespace
