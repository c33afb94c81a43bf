#include "test_album.h"

#include "log_capture_channel.h"
#include "nx/testing/gate.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace Wexa::Data::Base;
using sfw_data_test::Test_album;
using sfw_data_test::Test_index_user;
using sfw_data_test::Test_object;

using Objects = std::vector<Object*>;

TEST(PropertyIndex, EmptyIndexAnswersNothing)
{
    PropertyIndex<PropertyInteger> index("year");
    EXPECT_TRUE(index.get().empty());
    EXPECT_TRUE(index.find(std::string("not a number")).empty());
    EXPECT_TRUE(index.find(Poco::RegularExpression(".*")).empty());
    EXPECT_FALSE(index.remove(nullptr));
    // Also an index whose text lookup is a pattern: an empty one answers nothing.
    Test_album album("A", 2000);
    const PropertyIndexBasePtr tags = album.m_tags.createIndex();
    EXPECT_TRUE(tags->find(std::string("a.c")).empty());
    EXPECT_TRUE(tags->get().empty());
}

TEST(PropertyIndex, TypedLookupKeepsInsertionOrderOfEqualValues)
{
    Test_album a("Abbey", 1969);
    Test_album b("Abbey", 1970);
    Test_album c("Help", 1965);
    PropertyIndexBasePtr index = a.m_name.createIndex();
    EXPECT_EQ(index->getKey(), "name");
    for (Test_album* album : {&a, &b, &c}) {
        ASSERT_TRUE(index->insert(&album->m_name));
    }
    EXPECT_EQ(index->get(), (Objects{&a, &b, &c}));
    EXPECT_EQ(index->find(std::string("Abbey")), (Objects{&a, &b}));
    EXPECT_TRUE(index->find(std::string("abbey")).empty());
    // Setting the same text again moves the object behind its equals.
    ASSERT_TRUE(a.m_name.setValue(std::string("Abbey")));
    EXPECT_EQ(index->find(std::string("Abbey")), (Objects{&b, &a}));
    // A change moves the entry: the old text no longer finds it.
    ASSERT_TRUE(a.m_name.setValue(std::string("Zoo")));
    EXPECT_EQ(index->find(std::string("Abbey")), (Objects{&b}));
    EXPECT_EQ(index->find(std::string("Zoo")), (Objects{&a}));
    EXPECT_EQ(index->get(), (Objects{&b, &c, &a}));
    EXPECT_EQ(index->find(&a), &a.m_name);
}

TEST(PropertyIndex, RefusesWhatItCannotHold)
{
    Test_album a("A", 2000);
    PropertyIndexBasePtr names = a.m_name.createIndex();
    ASSERT_TRUE(names->insert(&a.m_name));
    PropertyString second("name", nullptr, PropertyValueString("B"));
    EXPECT_FALSE(names->insert(&second));  // no parent
    second.setParent(&a);                  // same object, same key
    EXPECT_FALSE(names->insert(&second));
    second.setParent(nullptr);
    EXPECT_EQ(names->find(&a), &a.m_name);
    EXPECT_FALSE(names->insert(&a.m_year));  // another key
    PropertyString title("title", &a, PropertyValueString("T"));
    EXPECT_FALSE(names->insert(&title));  // the same type under another key
    PropertyIndex<PropertyInteger> years("name");
    EXPECT_FALSE(years.insert(static_cast<PropertyBase*>(&a.m_name)));  // another type
    EXPECT_FALSE(years.insert(static_cast<PropertyBase*>(nullptr)));
    Test_object other;
    EXPECT_FALSE(names->remove(&other));
}

TEST(PropertyIndex, IntegerAndUriLookups)
{
    Test_album a("A", 1999);
    Test_album b("B", 2001);
    PropertyIndexBasePtr years = a.m_year.createIndex();
    years->insert(&a.m_year);
    years->insert(&b.m_year);
    EXPECT_EQ(years->find(std::string("2001")), (Objects{&b}));
    EXPECT_EQ(years->find(std::string("2,001")), (Objects{&b}));
    for (const char* text : {"x", "2200", "1800", "", "1e3"}) {
        EXPECT_TRUE(years->find(std::string(text)).empty()) << text;
    }
    // URIs are looked up by path alone.
    PropertyIndexBasePtr uris = a.m_uri.createIndex();
    uris->insert(&a.m_uri);
    uris->insert(&b.m_uri);
    EXPECT_EQ(uris->find(std::string("https://elsewhere:8080/media/albums/B?x=1")), (Objects{&b}));
}

TEST(PropertyIndex, ArraysMatchLiterallyAndOnce)
{
    Test_album a("A", 2000);
    Test_album b("B", 2000);
    ASSERT_TRUE(a.m_tags.setValueFromString(R"(["abc","abd"])"));
    ASSERT_TRUE(b.m_tags.setValueFromString(R"(["a.c"])"));
    PropertyIndexBasePtr tags = a.m_tags.createIndex();
    tags->insert(&a.m_tags);
    tags->insert(&b.m_tags);
    EXPECT_EQ(tags->find(Poco::RegularExpression("ab.")), (Objects{&a}));
    // Literal text: a full stop is a full stop.
    EXPECT_EQ(tags->find(std::string("a.c")), (Objects{&b}));
    EXPECT_EQ(tags->find(std::string("abd")), (Objects{&a}));
    EXPECT_TRUE(tags->find(std::string("ab")).empty());
    EXPECT_TRUE(tags->find(std::string("(")).empty());
}

TEST(PropertyIndex, EmptyTextNeverMatches)
{
    Test_album a("", 2000);
    PropertyIndexBasePtr names = a.m_name.createIndex();
    names->insert(&a.m_name);
    EXPECT_TRUE(names->find(Poco::RegularExpression(".*")).empty());
}

struct Loose_album : Test_object {
    Loose_album() : Test_object(Type("albums")) {}
    ~Loose_album() override { unregisterAllProperties(); }
};

TEST(PropertyIndex, DestroyedPropertyLeavesTheIndex)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Loose_album owner;
    PropertyIndexBasePtr names;
    {
        PropertyString name("name", &owner, PropertyValueString("x"));
        names = name.createIndex();
        ASSERT_TRUE(names->insert(&name));
    }
    EXPECT_TRUE(names->get().empty());
    EXPECT_EQ(log.count("Debug: ProperyIndex: property name from albums has been removed"), 1u);

    // A property detached from its owner before it ends leaves the index
    // too: no entry outlives its property.
    auto name = std::make_unique<PropertyString>("name", &owner, PropertyValueString("y"));
    ASSERT_TRUE(names->insert(name.get()));
    name->setParent(nullptr);
    name.reset();
    EXPECT_TRUE(names->get().empty());
    EXPECT_TRUE(names->find(&owner) == nullptr);
}

TEST(PropertyIndex, IndexDestroyedBeforeItsProperties)
{
    Test_album a("A", 2000);
    {
        PropertyIndexBasePtr names = a.m_name.createIndex();
        names->insert(&a.m_name);
    }
    // The index no longer listens.
    EXPECT_TRUE(a.m_name.setValue(std::string("B")));
}

// An insert held at a step of its own while a removal of the same object
// runs: no hook of the index stays on the property, so that the property
// outlives the index safely.
TEST(PropertyIndex, InsertMeetingARemovalLeavesNoHooks)
{
    using Wexa::Data::Base::detail::IndexInsertStep;
    struct Case {
        const char* name;
        IndexInsertStep step;
        bool insertAgain;  // the removal is followed by another insert that completes
    };
    const Case cases[] = {
        {"removed before hooked", IndexInsertStep::filed, false},
        {"removed before confirmed", IndexInsertStep::hooked, false},
        {"removed and inserted again before hooked", IndexInsertStep::filed, true},
    };
    struct Unhook {
        ~Unhook() { Wexa::Data::Base::detail::setIndexInsertHook(nullptr); }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the property: should a hook stay behind, the
        // property goes first and the index still answers it.
        PropertyIndexBasePtr index = new PropertyIndex<PropertyString>("name");
        Loose_album owner;
        // Owned but not registered at the owner: the index's are the only
        // hooks on its events.
        PropertyString name("name", nullptr, PropertyValueString("A"));
        name.setParent(&owner);
        std::atomic<bool> held{false};
        std::future<bool> inserted;
        nx::testing::Gate gate;
        Unhook unhook;
        Wexa::Data::Base::detail::setIndexInsertHook([&](IndexInsertStep step, const PropertyBase*) {
            if (step == c.step && !held.exchange(true)) {
                gate.pass();
            }
        });
        inserted = std::async(std::launch::async, [&] { return index->insert(&name); });
        ASSERT_TRUE(gate.wait_held());
        EXPECT_TRUE(index->remove(&owner));
        if (c.insertAgain) {
            EXPECT_TRUE(index->insert(&name));
        }
        gate.open();
        EXPECT_TRUE(inserted.get());
        EXPECT_EQ(index->find(&owner) != nullptr, c.insertAgain);
        EXPECT_EQ(index->get().size(), c.insertAgain ? 1u : 0u);
        if (c.insertAgain) {
            // The entry follows changes while it is there.
            ASSERT_TRUE(name.setValue(std::string("C")));
            EXPECT_EQ(index->find(std::string("C")), (Objects{&owner}));
            EXPECT_TRUE(index->remove(&owner));
        }
        ASSERT_FALSE(name.ValueChanged.hasDelegates());
        ASSERT_FALSE(name.Destroyed.hasDelegates());
        index = nullptr;
        EXPECT_TRUE(name.setValue(std::string("B")));
    }
}

TEST(IndexTextQuery, Wildcards)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"abc%25", "^abc.*$"}, {"abc%", "^abc.*$"}, {"a%%b", "^a.*.*b$"}, {"%", "^.*$"},
        {"a.c", "^a\\.c$"},    {"(a+)+$%", "^\\(a\\+\\)\\+\\$.*$"},      {"%2", "^.*2$"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexTextQueryBase::createRegEx(c.in), c.out) << c.in;
    }
    // A NUL byte stays in the expression as an escape that compiles and
    // matches the byte itself.
    const Poco::RegularExpression withNul(IndexTextQueryBase::createRegEx(std::string("a\0b%", 4)), 0, true);
    EXPECT_TRUE(withNul.match(std::string("a\0bc", 4)));
    EXPECT_FALSE(withNul.match("a"));
    EXPECT_TRUE(IndexTextQueryBase::isWildcardSearch("x%"));
    EXPECT_FALSE(IndexTextQueryBase::isWildcardSearch("x"));
}

class IndexQueries : public ::testing::Test {
protected:
    IndexQueries()
    {
        for (Test_album* album : {&radio, &ra, &lower, &answer, &number}) {
            user.add(*album);
        }
    }
    ~IndexQueries() override
    {
        for (Test_album* album : {&radio, &ra, &lower, &answer, &number}) {
            user.drop(*album);
        }
    }
    Test_album radio{"Radio", 1980};
    Test_album ra{"Ra", 1981};
    Test_album lower{"radio", 1982};
    Test_album answer{"42", 1983};
    Test_album number{"Numbers", 2042};
    Test_index_user user;
};

TEST_F(IndexQueries, GenericValueSearch)
{
    EXPECT_EQ(user.byValue("name", {"Ra%"}), (Objects{&ra, &radio}));
    EXPECT_EQ(user.byValue("name", {"%"}), (Objects{&answer, &number, &ra, &radio, &lower}));
    EXPECT_EQ(user.byValue("name", {"Ra%25"}), user.byValue("name", {"Ra%"}));
    // Two texts finding one object return it once, where it was first found.
    EXPECT_EQ(user.byValue("name", {"Ra", "Ra%"}), (Objects{&ra, &radio}));
    EXPECT_EQ(user.byValue("year", {"1981", "1980"}), (Objects{&radio, &ra}));
    EXPECT_TRUE(user.byValue("nothing", {"Ra"}).empty());
    EXPECT_TRUE(user.byValue("name", {}).empty());
    EXPECT_TRUE(user.byValue("name", {"R."}).empty());
}

TEST_F(IndexQueries, FreeTextSearch)
{
    EXPECT_EQ(user.anyValue({"42"}), (Objects{&answer}));
    ASSERT_TRUE(answer.m_year.setValue(int64_t(2042)));
    ASSERT_TRUE(number.m_name.setValue(std::string("2042")));
    EXPECT_EQ(user.anyValue({"2042"}), (Objects{&number, &answer}));
    EXPECT_EQ(user.anyValue({"%adio"}), (Objects{&radio, &lower}));
    Test_index_user empty;
    EXPECT_TRUE(empty.anyValue({"42"}).empty());
}

TEST_F(IndexQueries, PatternTextIsBoundedAndLiteral)
{
    Test_album evil("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", 2000);
    user.add(evil);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(user.byValue("name", {"(a+)+$%"}).empty());
    EXPECT_TRUE(user.anyValue({"(a+)+$%", "(a|aa)+b"}).empty());
    // Many wildcards over a long value that nearly matches: answered, not
    // thrown at the caller by an expression matcher's limit.
    Test_album longName(std::string(20000, 'e') + "!", 2001);
    user.add(longName);
    EXPECT_TRUE(user.byValue("name", {"%e%e%e%e%e%e%e%e%x"}).empty());
    EXPECT_EQ(user.anyValue({"%25%25%25%25%25e%!"}), (Objects{&longName}));
    EXPECT_EQ(user.byValue("name", {"%e%25e%%e%e%e%e!"}), (Objects{&longName}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    user.drop(longName);
    user.drop(evil);
}

// A NUL byte of a search value or of a value is one byte like any other, in
// exact and wildcard searches and in the array indexes' literal patterns.
TEST_F(IndexQueries, ANulByteIsMatchedLiterally)
{
    const std::string withNul("a\0b", 3);
    Test_album nul(withNul, 1990);
    ASSERT_TRUE(nul.m_tags.setValueFromString(R"(["x\u0000y"])"));
    user.add(nul);
    EXPECT_EQ(user.byValue("name", {withNul}), (Objects{&nul}));
    EXPECT_EQ(user.byValue("name", {std::string("a\0%", 3)}), (Objects{&nul}));
    EXPECT_TRUE(user.byValue("name", {std::string("a\0", 2)}).empty());
    EXPECT_TRUE(user.byValue("name", {"a"}).empty());
    EXPECT_EQ(user.anyValue({std::string("x\0y", 3)}), (Objects{&nul}));
    EXPECT_TRUE(user.anyValue({std::string("x\0", 2)}).empty());
    user.drop(nul);
}

TEST(PropertyIndexUser, RegisterAndUnregister)
{
    sfw_util_test::Framework_log_capture log;
    Test_index_user user;
    Test_album a("A", 2000);
    EXPECT_TRUE(user.registerPropertyAtIndex(&a.m_name));
    EXPECT_EQ(log.count("Trace: Register Property name of media.albums"), 1u);
    PropertyString second("name", nullptr, PropertyValueString("B"));
    second.setParent(&a);
    EXPECT_FALSE(user.registerPropertyAtIndex(&second));
    second.setParent(nullptr);
    EXPECT_FALSE(user.registerPropertyAtIndex(&second));
    EXPECT_EQ(log.count("Error: AbstractResource: Tried to register invalid element property."), 1u);
    EXPECT_FALSE(user.unregisterPropertyAtIndex(nullptr));
    EXPECT_EQ(log.count("Error: AbstractResource: Tried to unregister invalid element property."), 1u);
    EXPECT_TRUE(user.unregisterPropertyAtIndex(&a.m_year));
    EXPECT_EQ(log.count("Warning: Found no index for property year of media.albums"), 1u);
    EXPECT_TRUE(user.registerPropertyAtIndex(&a.m_year));
    EXPECT_TRUE(user.unregisterPropertyAtIndex(&a.m_name));
    EXPECT_FALSE(user.unregisterPropertyAtIndex(&a.m_name));
    EXPECT_EQ(user.getPropertyKeys(), (std::vector<std::string>{"name", "year"}));
}

}  // namespace
