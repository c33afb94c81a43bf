/*
 * Checks the object cache: how it hands out row ids, which inserts it refuses, what it copies and
 * what it shares, and how objects are looked up by row id or UUID. The fixture builds the chain of
 * service, resource and element that an object needs, and its helper makes objects with a fixed
 * pair of values. The last test drives the cache and the element's title index with random
 * operations, writes each operation and its result to a log, and lets a Python script replay the
 * log on an SQLite table. The cache does not update the index or the element's registry in these
 * tests, so the test code keeps all three in step.
 */
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/db/JSONDataCache/DBData/XObjectCache.h"

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "test_rounds.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace Wexa {
namespace DBData {

// Puts the cache's id counter where a test needs it.
class XObjectCacheTestAccess {
public:
    // Sets the counter without looking whether the id is taken. The cache has to step over taken
    // ids itself, which RowIds checks.
    static void setNextId(XObjectCache& cache, DbId id) { cache.m_nextId = id; }
    static DbId nextId(const XObjectCache& cache) { return cache.m_nextId; }
};

}  // namespace DBData
}  // namespace Wexa

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::AttributeValue;
using Wexa::DBData::AttributeValuePtr;
using Wexa::DBData::DbId;
using Wexa::DBData::Element;
using Wexa::DBData::XObject;
using Wexa::DBData::XObjectCache;
using Wexa::DBData::XObjectCacheTestAccess;

// The members depend on each other in the order of declaration: the resource is built from the
// service and the element from the resource.
struct CacheFixture : ::testing::Test {
    Wexa::DBData::Service service;
    Wexa::DBData::Resource resource{service};
    Element::Ptr element = new Element(resource);
    Attribute::Ptr title = new Attribute("title", Wexa::DBData::AttrType_String, false);
    Attribute::Ptr tags = new Attribute("tags", Wexa::DBData::AttrType_String, true);
    XObjectCache cache;

    // The title has value id 1 and the tags value id 2, and later calls address them by these
    // numbers. An empty uuid leaves the object without identity, so a caller can generate one, set
    // one, or test the refusal. The tags start without a value.
    XObject object(DbId id, const std::string& uuid, const std::string& name = "") const
    {
        XObject o(element);
        o.setDBID(id);
        if (!uuid.empty()) {
            o.setId(Wexa::DBData::UUID(uuid));
        }
        o.setName(name);
        AttributeValuePtr t = new AttributeValue(id, title, 1);
        t->setValue(Var(name));
        AttributeValuePtr g = new AttributeValue(id, tags, 2);
        o.getAttributeValues() = {t, g};
        return o;
    }
};

// Written in lower case because the tests compare them as text with the canonical form that
// objects return.
const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST_F(CacheFixture, RowIds)
{
    EXPECT_EQ(1, cache.getNextId());
    EXPECT_EQ(1, cache.getNextId()) << "the same id until an object takes it";
    ASSERT_TRUE(cache.insertObject(object(1, kA)));
    EXPECT_EQ(2, cache.getNextId());
    ASSERT_TRUE(cache.insertObject(object(2, kB)));
    XObject third = object(3, "");
    third.generateId();
    ASSERT_TRUE(cache.insertObject(third));
    // With the counter back at 1 and the ids 1 to 3 taken, the search has to step over all three.
    // It answers 4 and leaves the counter there, as the second check shows.
    XObjectCacheTestAccess::setNextId(cache, 1);
    EXPECT_EQ(4, cache.getNextId());
    EXPECT_EQ(4, XObjectCacheTestAccess::nextId(cache));

    // A cache of its own is needed because id 1 must be free for the wrapped count to land on it.
    XObjectCache top;
    // This is one below the largest signed 64-bit number. With it taken the answer is 1 and not
    // the number above it, so this is the last id handed out.
    XObjectCacheTestAccess::setNextId(top, 9223372036854775806);
    ASSERT_TRUE(top.insertObject(object(9223372036854775806, kA)));
    EXPECT_EQ(1, top.getNextId()) << "past the last id the count wraps to 1";
}

TEST_F(CacheFixture, InsertRefusals)
{
    ASSERT_TRUE(cache.insertObject(object(1, kA)));
    // Each refused object has just one thing wrong with it: a negative row id, no UUID, a taken
    // row id, and a taken UUID in another spelling.
    EXPECT_FALSE(cache.insertObject(object(-1, kB)));
    EXPECT_FALSE(cache.insertObject(object(2, "")));
    EXPECT_FALSE(cache.insertObject(object(1, kB)));
    EXPECT_FALSE(cache.insertObject(object(2, "0F8FAD5B-D9CB-469F-A165-70867728950E"))) << "the same UUID in capitals";
    // A refused insert must leave nothing behind, under either the row id or the UUID.
    EXPECT_EQ(1u, cache.size());
    EXPECT_TRUE(cache.exists(std::string("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    // A text that is not a UUID is treated as an unknown object: exists answers false and get a
    // null pointer, with no exception.
    EXPECT_FALSE(cache.exists(std::string("not a uuid")));
    EXPECT_TRUE(cache.get(std::string("junk")).isNull());
}

TEST_F(CacheFixture, CopiesShareNothingWithTheCache)
{
    XObject mine = object(1, kA, "first");
    // The array is passed by value here, but the stored value is read back further down as a
    // shared pointer to an array. That pointer is why a shallow copy of the object would share its
    // elements.
    mine.getValue("tags")->setValue(Var(AttributeValue::ValueArray{Var("x")}));
    ASSERT_TRUE(cache.insertObject(mine));

    // Changes to the caller's object, arrays included, stay with the caller.
    mine.setName("changed");
    mine.getValue("title")->setValue(Var("changed"));
    mine.getValue("tags")->setValue(Var(AttributeValue::ValueArray{Var("y")}));
    XObject::Ptr stored = cache.get(1);
    EXPECT_EQ("first", stored->getName());
    EXPECT_EQ("first", stored->getValue("title")->getValue().extract<std::string>());
    const auto storedTags = stored->getValue("tags")->getValue().extract<AttributeValue::ValueArrayPtr>();
    EXPECT_EQ("x", storedTags->at(0).extract<std::string>());

    // A copy handed out holds vectors of its own.
    XObject copy(Element::Ptr{});
    ASSERT_TRUE(cache.get(1, copy, true));
    // Compares the addresses of the two arrays, since equal contents would not reveal that both
    // objects point to the same one.
    EXPECT_NE(copy.getValue("tags")->getValue().extract<AttributeValue::ValueArrayPtr>().get(), storedTags.get());
    ASSERT_TRUE(copy.getValue("tags")->appendArrayValue(Var("z"), true));
    EXPECT_EQ(1u, storedTags->size());

    // A stored value given as a vector the caller keeps is stored as a vector of its own.
    AttributeValue::ValueArrayPtr given = new AttributeValue::ValueArray{Var("p")};
    // Value id 2 is the tags value. The caller keeps its own pointer to the array and appends to
    // it afterwards, so a cache that stored the pointer would end up with two elements.
    ASSERT_TRUE(cache.updateValue(1, 2, Var(given)));
    given->push_back(Var("q"));
    EXPECT_EQ(1u, cache.get(1)->getValue("tags")->getValue().extract<AttributeValue::ValueArrayPtr>()->size());

    // The pointer form is the stored object itself.
    stored->setName("through the pointer");
    EXPECT_EQ("through the pointer", cache.get(std::string(kA))->getName());
}

TEST_F(CacheFixture, CopyWithoutValuesAndValueUpdates)
{
    ASSERT_TRUE(cache.insertObject(object(5, kA, "five")));
    // The braces matter: with parentheses after Element::Ptr the line would declare a function.
    // The object starts with a null element, and the copy fills it in.
    XObject out(Element::Ptr{});
    ASSERT_TRUE(cache.get(5, out, false));
    EXPECT_EQ(5, out.getDBID());
    EXPECT_EQ("five", out.getName());
    EXPECT_EQ(kA, out.getUUID());
    EXPECT_EQ(element, out.getElement());
    // Without values the copy still lists both attribute entries with their ids and parent; just
    // the contents are left out.
    ASSERT_EQ(2u, out.getAttributeValues().size());
    EXPECT_FALSE(out.getAttributeValues()[0]->hasValue());
    EXPECT_EQ(1, out.getAttributeValues()[0]->getDBID());
    EXPECT_EQ(5, out.getAttributeValues()[0]->getParent());
    // Kept at its initial row id of -1, so that a failed lookup which writes to its output would
    // show.
    XObject untouched(Element::Ptr{});
    EXPECT_FALSE(cache.get(6, untouched, true));
    EXPECT_EQ(-1, untouched.getDBID());
    // The same by UUID text; text that does not parse finds nothing.
    XObject byText(Element::Ptr{});
    ASSERT_TRUE(cache.get(std::string(kA), byText, false));
    EXPECT_EQ(5, byText.getDBID());
    EXPECT_EQ("five", byText.getName());
    EXPECT_FALSE(cache.get(std::string("no uuid"), untouched, true));
    EXPECT_FALSE(cache.get(std::string(kB), untouched, true));
    EXPECT_EQ(-1, untouched.getDBID());

    // Removing a value empties the entry but leaves it in the object, so the title can still be
    // looked up afterwards.
    EXPECT_TRUE(cache.removeValue(5, 1));
    ASSERT_FALSE(cache.get(5)->getValue("title").isNull());
    EXPECT_FALSE(cache.get(5)->getValue("title")->hasValue());
    // Object 5 exists but has no value with id 9; in the next call the object itself is absent.
    // Both are refused.
    EXPECT_FALSE(cache.updateValue(5, 9, Var("x")));
    EXPECT_FALSE(cache.updateValue(6, 1, Var("x")));

    // Neither an unreadable text nor an unknown UUID removes anything. These calls come before the
    // real removal, so the size of 1 proves it.
    cache.removeObject(std::string("no uuid"));
    cache.removeObject(Poco::UUID(kB));
    EXPECT_EQ(1u, cache.size());
    cache.removeObject(Poco::UUID(kA));
    // Removal by UUID has to drop the entry under the row id too, or the two lookups would
    // disagree.
    EXPECT_FALSE(cache.exists(5));
    EXPECT_FALSE(cache.exists(Poco::UUID(kA)));
}

TEST_F(CacheFixture, ObjectsAndIdentities)
{
    XObject o = object(1, kA, "n");
    o.getAttributeValues().push_back(new AttributeValue(1, title, 3));
    o.getAttributeValues().back()->setValue(Var("second"));
    // The null entry at the front shifts the others: the list is now null, title 1, tags 2 and
    // title 3. So index 3 below is the second title.
    o.getAttributeValues().insert(o.getAttributeValues().begin(), AttributeValuePtr());
    EXPECT_EQ(1, o.getValue("title")->getDBID()) << "the first of a name, null entries skipped";
    o.removeValue("title");
    EXPECT_FALSE(o.getAttributeValues()[3]->hasValue()) << "every value of that name is cleared";
    // Copying an object onto itself must not clear the list before reading it. All four entries
    // survive, the null one included.
    o.copyFrom(o, true);
    EXPECT_EQ(4u, o.getAttributeValues().size());

    Wexa::DBData::UUID fromText("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(kA, fromText.toString()) << "UUID texts are kept in canonical lower case";
    Wexa::DBData::UUID empty("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ("", empty.toString());
    // Both this and the UUID from an empty text count as empty, but their texts differ: one prints
    // zeros, the other nothing.
    const Wexa::DBData::UUID null(Poco::UUID::null());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", null.toString());
    EXPECT_THROW(Wexa::DBData::UUID("xyz"), Poco::SyntaxException);
    Wexa::DBData::UUID kept(kB);
    // A failed assign returns false and keeps the old value, whereas the constructor, having no
    // old value to keep, throws.
    EXPECT_FALSE(kept.assign("xyz"));
    // What a lenient parse would take as the UUID before the junk.
    EXPECT_FALSE(kept.assign(kA + "junk"));
    EXPECT_THROW(Wexa::DBData::UUID(kA + "0"), Poco::SyntaxException);
    EXPECT_EQ(kB, kept.toString());

    XObject generated(element);
    generated.generateId();
    // Version 4 is the kind of UUID made from random numbers.
    EXPECT_EQ(4, generated.getId().get().version());
    EXPECT_EQ(generated.getUUID(), generated.getId().get().toString());

    XObject a = object(1, kA, "a");
    XObject b = object(2, kB, "b");
    a.swap(b);
    EXPECT_EQ(2, a.getDBID());
    EXPECT_EQ("a", b.getName());
    EXPECT_EQ(kA, b.getUUID());
}

// Random inserts, updates, deletes and selections on the cache, with the
// element type's index for searches by title, replayed by
// test/cache_model.py on an SQLite table.
TEST_F(CacheFixture, RandomSequencesAgreeWithSqliteModel)
{
    // This creates the indexes, so it has to come before the first updateIndex and before the
    // search through getIndexes.
    element->setAttributes(Wexa::DBData::AttributeMap{{"title", title}, {"tags", tags}});
    nx::testing::Temp_dir dir("sfw_db_cache_");
    const std::string logPath = dir.file("operations.tsv");
    std::ofstream log(logPath);
    // The fixed seed repeats the same sequence of operations with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(75);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    // "blue" and "Blue" must stay different keys, and an empty title is a stored text, not a
    // missing value.
    const std::vector<std::string> titles = {"blue", "red", "Blue", "green", ""};
    std::vector<DbId> live;
    // UUIDs stay in this list after their object is deleted. Reusing one is therefore refused
    // while its object lives and accepted once it is gone.
    std::vector<std::string> uuids;

    const int rounds = nx::testing::rounds(4000, 40000);
    for (int round = 0; round < rounds; ++round) {
        const size_t op = pick(12);
        // An empty cache forces an insert whatever was drawn, because the branches below pick from
        // live and pick must not be called with 0.
        if (op < 4 || live.empty()) {
            // A refused insert does not use up the id, so the next attempt gets the same one. The
            // script sees each answer as a line of its own.
            const DbId id = cache.getNextId();
            log << "next\t" << id << "\n";
            XObject fresh = object(id, "", titles[pick(titles.size())]);
            if (!uuids.empty() && pick(8) == 0) {
                fresh.setId(Wexa::DBData::UUID(uuids[pick(uuids.size())]));
            } else {
                fresh.generateId();
            }
            const Poco::Int64 n = static_cast<Poco::Int64>(pick(1000));
            fresh.getValue("tags")->setValue(Var(AttributeValue::ValueArray{Var(std::to_string(n))}));
            const bool stored = cache.insertObject(fresh);
            if (stored) {
                // The registry and the index follow just for an object the cache accepted; a
                // refused one must not appear in searches.
                ASSERT_TRUE(element->addXObject(fresh));
                ASSERT_TRUE(element->updateIndex(*fresh.getValue("title"), fresh.getValue("title")->getValue()));
                live.push_back(id);
                uuids.push_back(fresh.getUUID());
            }
            log << "insert\t" << id << "\t" << fresh.getUUID() << "\t" << fresh.getName() << "\t" << n << "\t"
                << (stored ? "ok" : "refused") << "\n";
        } else if (op < 7) {
            // One time in four the id is any number from 1 to 200, which may belong to no object,
            // so that refusals are covered as well.
            const DbId id = pick(4) == 0 ? static_cast<DbId>(pick(200)) + 1 : live[pick(live.size())];
            const std::string newTitle = titles[pick(titles.size())];
            const Poco::Int64 n = static_cast<Poco::Int64>(pick(1000));
            // An absent object already fails at the title, and the second update is then skipped.
            // Each stored object has both values, so an update is not left half done.
            bool ok = cache.updateValue(id, 1, Var(newTitle)) &&
                      cache.updateValue(id, 2, Var(AttributeValue::ValueArrayPtr(new AttributeValue::ValueArray{Var(std::to_string(n))})));
            if (ok) {
                // Re-keys the object under its new title. Without this, find would go on returning
                // it under the old one.
                ASSERT_TRUE(element->updateIndex(*cache.get(id)->getValue("title"), Var(newTitle)));
            }
            log << "update\t" << id << "\t" << newTitle << "\t" << n << "\t" << (ok ? "ok" : "absent") << "\n";
        } else if (op < 9) {
            const DbId id = pick(5) == 0 ? static_cast<DbId>(pick(200)) + 1 : live[pick(live.size())];
            const XObject::Ptr stored = cache.get(id);
            if (!stored.isNull()) {
                // The tags were not put into the index by this test, so removing them relies on an
                // absent entry counting as success.
                for (const auto& value : stored->getAttributeValues()) {
                    ASSERT_TRUE(element->removeFromIndex(*value));
                }
                cache.removeObject(id);
                element->removeXObject(id);
                // The search finds the id, because live holds exactly the ids of the objects in
                // the cache.
                live.erase(std::find(live.begin(), live.end(), id));
            }
            log << "delete\t" << id << "\t" << (stored.isNull() ? "absent" : "ok") << "\n";
        } else if (op < 10) {
            const DbId id = pick(5) == 0 ? static_cast<DbId>(pick(200)) + 1 : live[pick(live.size())];
            XObject out(Element::Ptr{});
            log << "select\t" << id << "\t";
            if (cache.get(id, out, true)) {
                const auto& array = *out.getValue("tags")->getValue().extract<AttributeValue::ValueArrayPtr>();
                log << out.getValue("title")->getValue().extract<std::string>() << "," << array.at(0).extract<std::string>();
            } else {
                log << "none";
            }
            log << "\n";
        } else if (op < 11) {
            const std::string wanted = titles[pick(titles.size())];
            std::vector<DbId> ids;
            for (const auto& entry : element->getIndexes().at("title")->find(Var(wanted))) {
                ids.push_back(entry.getXObjId());
            }
            // A group lists its entries in order of update, which a table cannot reproduce, so the
            // ids are sorted before they are logged.
            std::sort(ids.begin(), ids.end());
            log << "find\t" << wanted << "\t";
            for (size_t i = 0; i < ids.size(); ++i) {
                log << (i == 0 ? "" : ",") << ids[i];
            }
            log << "\n";
        } else {
            log << "count\t" << cache.size() << "\n";
            ASSERT_EQ(cache.size(), element->getAllXObjectIds().size());
        }
    }
    // Closing writes out what is still buffered; the script would otherwise read a log that breaks
    // off.
    log.close();
    nx::testing::Child_process model({"/usr/bin/python3", SFW_DB_CACHE_MODEL, logPath});
    ASSERT_TRUE(model.wait_for_exit(std::chrono::seconds(120)));
    EXPECT_TRUE(model.exited_with(0)) << model.output() << "\n" << model.errors();
    // The exit code alone is not enough: the closing message shows that the script got to the end
    // of its comparison.
    EXPECT_NE(std::string::npos, model.output().find("cache model agrees")) << model.output();
}

}  // namespace
