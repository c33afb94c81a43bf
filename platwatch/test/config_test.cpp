/*
 * Feeds JSON texts to TimeDrivenConfigHandler and checks which observable-reaction pairs come out
 * and what is logged about the rest. The fixture replaces the observable maker with one that
 * records its arguments in made and returns a do-nothing observable, so the tests see what the
 * parser asked for without running a check. Bad pairs are expected to cost only themselves and a
 * log line, whereas an unreadable or malformed file throws.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config.h"
#include "fake_system_call.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace platwatch {
namespace {

// The arguments of one call to the observable maker; the defaulted comparison lets a whole list of
// calls be checked at once.
struct Made {
    std::uint8_t type;
    std::uint32_t interval;
    std::uint32_t retry;
    std::string name;
    friend bool operator==(const Made&, const Made&) = default;
};

class Null_observable final : public Observable {
public:
    void mute() override {}
    void unmute() override {}
    void start() override {}
    void stop() override {}
    bool check_api() override { return true; }
    void init_api() override {}
};

struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The listener and the system call interface are not recorded; the four values kept are
        // those that come from the configuration text.
        set_observable_maker([this](ObservableListener&, std::uint8_t type, std::uint32_t interval, std::uint32_t retry,
                                    const std::string& name, std::shared_ptr<SystemCallAPI>) {
            made.push_back({type, interval, retry, name});
            return std::make_shared<Null_observable>();
        });
    }
    // The maker captures this fixture, so it must not stay installed after the fixture is
    // destroyed.
    void TearDown() override { set_observable_maker(nullptr); }

    // Goes the whole way from text to pairs. The handler is a temporary that ends with the
    // statement, while the listener is a member and outlives the returned map.
    ObservableReactionMap parse(const std::string& text)
    {
        std::istringstream input(text);
        return TimeDrivenConfigHandler::from_stream(input, "/bin/RebootKick", system)
            ->create_observable_reaction_map(listener);
    }

    nx::testing::Log_capture log;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    Null_listener listener;
    std::vector<Made> made;
};

TEST_F(ConfigTest, ValidPairsInFileOrder)
{
    // Covers the four observable types and both spellings of a reaction: "1" and RESTART_PROCESS
    // give a KillProcessReaction, "2" gives a ResetECUReaction. A retry of 0 is accepted, and so
    // is the same service in two pairs.
    const auto map = parse(R"({"other": 1, "ObservableReactionMapping": [
        {"observable": {"type": "COM", "interval": 1000, "retry": 2, "service": "svcbrokerd"}, "reactions": []},
        {"observable": {"type": "UCM", "interval": 500, "retry": 3, "service": "pkgmand.service"},
         "reactions": [{"type": "LOG_ONLY"}]},
        {"observable": {"type": "DM", "interval": 200, "retry": 0, "service": "diagmand"},
         "reactions": [{"type": "2"}, {"type": "RESTART_PROCESS"}]},
        {"observable": {"type": "PM", "interval": 100, "retry": 1, "service": "diagmand"},
         "reactions": [{"type": "1"}]}]})");
    // The calls are compared in file order and show the number for each type name: COM 0, UCM 1,
    // DM 2, PM 3.
    EXPECT_EQ(made,
              (std::vector<Made>{{0, 1000, 2, "svcbrokerd"},
                                 {1, 500, 3, "pkgmand.service"},
                                 {2, 200, 0, "diagmand"},
                                 {3, 100, 1, "diagmand"}}));
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(log.count("observabletype with no known default-configuration in observable-reaction-pair["), 4u);

    // Reactions: a plain log for an empty list; otherwise a log first, then
    // the listed reactions in order, LOG_ONLY adding nothing.
    std::vector<std::vector<std::string>> kinds;
    for (const auto& [observable, reaction] : map) {
        std::vector<std::string> names;
        // The cast tells the two shapes apart: the empty list of the COM pair gives a bare
        // reaction, marked "plain", while LOG_ONLY gives a CombinedReaction holding just the log.
        if (auto combined = std::dynamic_pointer_cast<CombinedReaction>(reaction)) {
            for (const auto& part : combined->reactions()) {
                names.push_back(typeid(*part).name());
            }
        } else {
            names.push_back(std::string("plain ") + typeid(*reaction).name());
        }
        kinds.push_back(names);
    }
    // What typeid names look like depends on the compiler, so the expected names are obtained the
    // same way as the actual ones.
    const std::string logging = typeid(LoggingReaction).name();
    const std::string reset = typeid(ResetECUReaction).name();
    const std::string restart = typeid(KillProcessReaction).name();
    // Sorts the pairs only, so the test does not depend on the map's order; the order of reactions
    // within a pair still counts.
    std::sort(kinds.begin(), kinds.end());
    std::vector<std::vector<std::string>> expected{
        {"plain " + logging}, {logging}, {logging, reset, restart}, {logging, restart}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kinds, expected);
}

TEST_F(ConfigTest, BadPairsAreSkippedWithTheirReason)
{
    struct Case {
        const char* pair;
        const char* message;
    };
    // A missing type and an unknown one fail differently: without "type" no observable is created,
    // while "com" throws because the names are case-sensitive. For the numbers, 1.5 is not an int
    // and -1 is one outside the range.
    const std::vector<Case> cases{
        {R"({"reactions": []})",
         "observable-reaction-pair[0] is missing the observable or reaction-part in the config"},
        {R"({"observable": {"interval": 1, "retry": 1, "service": "a"}, "reactions": []})",
         "Couldn't create a timedriven-observable for observable-reaction-pair[0]"},
        {R"({"observable": {"type": "com", "interval": 1, "retry": 1, "service": "a"}, "reactions": []})",
         "parsing of observable-reaction-pair[0] threw an exception: \"Couldn't convert \"com\" to an "
         "ObservableType.\""},
        {R"({"observable": {"type": "PM", "interval": 1, "retry": 1}, "reactions": []})",
         "threw an exception: \"Couldn't get string \"service\"\""},
        {R"({"observable": {"type": "PM", "interval": 1.5, "retry": 1, "service": "a"}, "reactions": []})",
         "Couldn't get int \"interval\""},
        {R"({"observable": {"type": "PM", "interval": -1, "retry": 1, "service": "a"}, "reactions": []})",
         "out of range"},
        {R"({"observable": {"type": "PM", "interval": 1, "retry": 1, "service": "a"}, "reactions": [{}]})",
         "Unknown reactionType!"},
        {R"({"observable": {"type": "PM", "interval": 1, "retry": 1, "service": "a"}, "reactions": [{"type": "3"}]})",
         "Couldn't convert \"3\" to a ReactionType."},
        {R"({"observable": {"type": "PM", "interval": 1, "retry": 1, "service": "a"}, "reactions": {}})",
         "Couldn't get array \"reactions\""},
        {R"(7)", "Couldn't get object with index: 0"},
    };
    for (const auto& c : cases) {
        // Without this, a message left by an earlier case could satisfy the check below.
        log.clear();
        made.clear();
        // Each pair is wrapped alone in the array, which is why the expected messages name index
        // 0.
        const auto map = parse(std::string(R"({"ObservableReactionMapping": [)") + c.pair + "]}");
        EXPECT_TRUE(map.empty()) << c.pair;
        EXPECT_TRUE(log.contains_text(c.message)) << c.pair;
    }
}

// The service name becomes a unit name on the systemctl command line: only
// the unit-name characters pass, anything a shell or systemctl would read
// differently is refused at load.
TEST_F(ConfigTest, UnitNamesOutsideTheUnitCharacterSetAreRefused)
{
    // "-a" is refused although a dash is allowed elsewhere in a name: in front, systemctl would
    // take it for an option.
    for (const char* name : {"a;reboot", "a b", "$(id)", "a|b", "`x`", "../a", "-a", "", "a\nb", "a'b"}) {
        log.clear();
        std::string escaped;
        for (const char c : std::string(name)) {
            // A raw line break is not allowed inside a JSON string and would fail the parse before
            // the name is looked at. Written as an escape, it reaches the unit name check as a
            // real line break.
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        const auto map = parse(R"({"ObservableReactionMapping": [{"observable": {"type": "PM", "interval": 1,
            "retry": 1, "service": ")" +
                               escaped + R"("}, "reactions": [{"type": "1"}]}]})");
        EXPECT_TRUE(map.empty()) << name;
        EXPECT_TRUE(log.contains_text("Invalid unit name")) << name;
    }
    // The list is not cleared between names, so this covers the whole loop: a bad name is refused
    // before the maker is called.
    EXPECT_TRUE(made.empty());
    // The counterpart: "@" and "." are legal, so the refusals above do not come from a check that
    // rejects everything.
    EXPECT_EQ(parse(R"({"ObservableReactionMapping": [{"observable": {"type": "PM", "interval": 1, "retry": 1,
        "service": "getty@tty1.service"}, "reactions": []}]})")
                  .size(),
              1u);
}

TEST_F(ConfigTest, WholeFileProblems)
{
    // An object without the mapping is valid and gives no pairs; a mapping that is not an array is
    // ignored with an error instead of throwing.
    EXPECT_TRUE(parse("\n{\n}\n").empty());
    EXPECT_TRUE(parse(R"({"ObservableReactionMapping": {}})").empty());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "ObservableReactionMapping ignored"));
    // Written out instead of using EXPECT_THROW because the message is compared too; it ends with
    // the path that was given.
    try {
        TimeDrivenConfigHandler::from_file("", "/bin/RebootKick", system);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Couldn't read file ");
    }
    nx::testing::Temp_dir dir;
    nx::testing::write_file(dir.file("bad.json"), "{ not json");
    // This file can be read, so the failure comes from the parser and has the JSON layer's type.
    EXPECT_THROW(TimeDrivenConfigHandler::from_file(dir.file("bad.json"), "/bin/RebootKick", system), JsonException);
}

} // namespace
} // namespace platwatch
