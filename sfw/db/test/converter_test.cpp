/*
 * Checks how WexaDataConverter turns a database XObject into a generic object, and which errors
 * stop it. ObjectBuilder fills an XObject with typed cells, createXObjectGeneric converts it, and
 * renderJson or conversionOutcome turns the result into text that is searched or compared with a
 * golden file. Cells set with validation show what the constraints accept, while cells set without
 * it carry raw values straight to the converter, which is how most of the bad inputs reach it.
 * Further tests convert single cells through createAttribute, and nested or self-embedding
 * objects.
 */
#include "sfw/db/JSONDataCache/DBData/ConstraintEnum.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintFormat.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintOneOf.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::AttributeType;
using Wexa::DBData::AttributeValue;
using Wexa::DBData::AttributeValuePtr;
using Wexa::DBData::Element;
using Wexa::DBData::WexaDataConverter;
using Wexa::DBData::XObject;

// These UUIDs also end the URIs built below, and their lower case matters: the failure table
// expects an upper-case copy in a URI to be refused.
const std::string kAlbum = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kLabel = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kProducer = "3b241101-e2bb-4255-8caf-4136c566a962";
const std::string kArtist1 = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kArtist2 = "886313e1-3b8a-5372-9b90-0c9aee199e5d";

// Wraps the elements in the shared ValueArrayPtr that the converter reads for array attributes. A
// Poco JSON array stored without validation is not a substitute, as the "array as JSON array" case
// shows.
Var sharedArray(const std::vector<Var>& elements)
{
    return AttributeValue::ValueArrayPtr(new AttributeValue::ValueArray(elements));
}

std::string renderJson(const Wexa::Data::XObjectGeneric& object, int level)
{
    std::ostringstream out;
    // Without an indent argument the stringifier writes no spaces or line breaks, so tests can
    // search for compact fragments such as "n":12.
    Poco::JSON::Stringifier::stringify(object.toJSON(level), out);
    return out.str();
}

// An object built attribute by attribute; values go through the validating
// set unless given plain.
struct ObjectBuilder {
    Element::Ptr element;
    XObject object;
    Wexa::DBData::DbId nextValueId = 1;

    // The database id has to be set before the first add, because add copies it from the object
    // into the new cell. An empty uri leaves that attribute out altogether, so a test can go
    // without one or add its own.
    ObjectBuilder(const Element::Ptr& type, Wexa::DBData::DbId id, const std::string& uuid, const std::string& uri)
        : element(type), object(type)
    {
        object.setDBID(id);
        object.setId(Wexa::DBData::UUID(uuid));
        add("id", Wexa::DBData::AttrType_String, false, Var(uuid));
        if (!uri.empty()) {
            add("uri", Wexa::DBData::AttrType_String, false, Var(uri));
        }
    }

    // The cell is appended to the object whether or not the value was accepted; a refusal in
    // validating mode is reported as a test failure but does not stop the test. With validate
    // false the result of setValue is ignored, so a value of the wrong type can be planted. The
    // returned pointer shares the cell with the object.
    AttributeValuePtr add(const std::string& name, AttributeType type, bool isArray, const Var& value,
                          const Wexa::DBData::Attribute::Constraints& constraints = {}, bool validate = true)
    {
        Attribute::Ptr definition = new Attribute(name, type, isArray);
        definition->setConstraints(constraints);
        AttributeValuePtr cell = new AttributeValue(object.getDBID(), definition, nextValueId++);
        if (validate) {
            EXPECT_TRUE(cell->setValue(value)) << name;
        } else {
            cell->setValue(value, false);
        }
        object.getAttributeValues().push_back(cell);
        return cell;
    }
};

// Members are built in this order and depend on it: the resource takes the service and the element
// takes the resource.
struct ConverterFixture : ::testing::Test {
    Wexa::DBData::Service service;
    Wexa::DBData::Resource resource{service};
    Element::Ptr element = new Element(resource);
};

// C has to be named by the caller. That gives the std::function a concrete parameter type, so a
// generic lambda can be passed and can use the setters of the derived constraint before the
// pointer is returned as its base type.
template <class C>
Poco::SharedPtr<Wexa::DBData::aConstraint> makeConstraint(const std::function<void(C&)>& fill)
{
    Poco::SharedPtr<C> c = new C;
    fill(*c);
    return c;
}

TEST_F(ConverterFixture, GoldenObjectWithEveryTypeAndConstraint)
{
    using namespace Wexa::DBData;
    const auto format = makeConstraint<ConstraintFormat>([](auto& c) { c.setFormat("^[A-Za-z ]+$"); });
    const auto genres = makeConstraint<ConstraintEnum>([](auto& c) { c.setEnumValues({"jazz", "rock"}); });
    const auto tracks = makeConstraint<ConstraintResolution>([](auto& c) {
        c.setMinimum(1);
        c.setMaximum(99);
    });
    // A resolution does not make an uneven value fail: 45.3 / 0.5 is 90.6 steps, and 2000 / 1024
    // is about 1.95 for the size below, yet add expects both to be accepted. The golden file
    // decides which numbers come out.
    const auto halves = makeConstraint<ConstraintResolution>([](auto& c) {
        c.setMinimum(0);
        c.setResolution(0.5);
    });
    const auto kilobytes = makeConstraint<ConstraintResolution>([](auto& c) { c.setResolution(1024); });
    const auto labels = makeConstraint<ConstraintOneOf>([](auto& c) { c.setClasses({"media.labels.label"}); });
    // The class is spelled with capitals while the artist URIs are in lower case; both artists
    // must still pass, so the match may not depend on case.
    const auto artists = makeConstraint<ConstraintOneOf>([](auto& c) { c.setClasses({"Media.Artists.artist"}); });
    const auto moods = makeConstraint<ConstraintEnum>([](auto& c) { c.setEnumValues({"calm", "dark", "warm"}); });

    ObjectBuilder producer(element, 9, kProducer, "/media/people/" + kProducer);
    producer.add("name", AttrType_String, false, Var("Teo"));
    producer.add("country", AttrType_String, false, Var("US"));

    ObjectBuilder album(element, 1, kAlbum, "/media/albums/" + kAlbum);
    album.object.setName("ignored: the stored name wins");
    album.add("name", AttrType_String, false, Var("Kind of Blue"));
    album.add("title", AttrType_String, false, Var("Kind of Blue"), {format});
    album.add("genre", AttrType_String, false, Var("jazz"), {genres});
    album.add("tracks", AttrType_Integer, false, Var("5"), {tracks});
    album.add("length", AttrType_Number, false, Var(45.3), {halves});
    album.add("live", AttrType_Boolean, false, Var("no"));
    album.add("size", AttrType_IntegerUnsigned, false, Var(2000), {kilobytes});
    album.add("label", AttrType_Object, false, Var("/media/labels/" + kLabel), {labels});
    // The producer is copied to the heap because the attribute holds a shared pointer, which must
    // not point at the local builder's object.
    album.add("producer", AttrType_Object, false, Var(XObject::Ptr(new XObject(producer.object))), {}, false);
    album.add("moods", AttrType_String, true, sharedArray({"calm", "warm"}), {moods});
    // Here the JSON array goes through the validating set, with one number and one numeric text,
    // and must convert. The same kind of array stored unchecked fails in the failure table.
    Poco::JSON::Array::Ptr ratings = new Poco::JSON::Array;
    ratings->add(5);
    ratings->add("4");
    album.add("ratings", AttrType_Integer, true, Var(ratings));
    album.add("scores", AttrType_Number, true, sharedArray({"9.5", 8.25}));
    album.add("flags", AttrType_Boolean, true, sharedArray({"yes", 0}));
    // The text is 2^64 - 1, the largest unsigned 64-bit value, which would not fit a signed
    // conversion.
    album.add("counts", AttrType_IntegerUnsigned, true, sharedArray({1, "18446744073709551615"}));
    Poco::JSON::Object::Ptr first = new Poco::JSON::Object;
    first->set("uri", "/media/artists/" + kArtist1);
    first->set("name", "Miles");
    album.add("artists", AttrType_Object, true, sharedArray({first, "/media/artists/" + kArtist2}), {artists});
    album.add("notes", AttrType_String, false, Var());  // empty: left out

    // Values the constraints refuse never get in.
    AttributeValue refused(1, album.object.getValue("genre")->getAttribute(), 99);
    // The cell borrows the definition of genre, and with it the enum of jazz and rock, but is
    // never added to the album.
    EXPECT_FALSE(refused.setValue(Var("pop")));
    // This one tries to overwrite the album's own label cell, so a value that slipped in would
    // also show up in the golden comparison.
    EXPECT_FALSE(album.object.getValue("label")->setValue(Var("/media/other/" + kLabel)));

    const Wexa::Data::XObjectGeneric converted = WexaDataConverter::createXObjectGeneric(album.object);
    EXPECT_EQ(1, converted.id());
    EXPECT_FALSE(converted.hasValue("notes"));

    nx::testing::Temp_dir dir("sfw_db_golden_");
    const std::string actual = dir.write("album.json", renderJson(converted, 1));
    nx::testing::Child_process compare({"/usr/bin/python3", SFW_DB_GOLDEN_COMPARE, SFW_DB_GOLDEN, actual});
    // Must be an ASSERT: exit code and output mean nothing until the script has ended.
    ASSERT_TRUE(compare.wait_for_exit(std::chrono::seconds(60)));
    EXPECT_TRUE(compare.exited_with(0)) << compare.output() << compare.errors();
    // Exit code 0 alone would not prove that a comparison took place, so the success text is
    // required too.
    EXPECT_NE(std::string::npos, compare.output().find("golden matches")) << compare.output();
}

// What createXObjectGeneric made of an object: the JSON, or the exception.
std::string conversionOutcome(const XObject& object)
{
    // For a Poco exception, displayText puts the exception's name before its message, which is
    // where the "Data error: " prefix in the expected fragments comes from. Other exceptions pass
    // through and fail the test.
    try {
        return renderJson(WexaDataConverter::createXObjectGeneric(object), 1);
    } catch (const Poco::Exception& e) {
        return e.displayText();
    }
}

TEST_F(ConverterFixture, FailureTable)
{
    using namespace Wexa::DBData;
    struct Case {
        const char* what;
        // Runs after the builder has added id and, if asked for, uri.
        std::function<void(ObjectBuilder&)> fill;
        // False leaves uri out, so that fill can supply its own without creating a second one.
        bool withUri;
        std::string expected;  // a fragment of the outcome
        size_t logLines;       // "Failed to convert XObject attribute" lines
    };
    const std::string uri = "/media/albums/" + kAlbum;
    // Successes are listed beside failures: the unchecked text "12" comes out as the number 12,
    // whereas "abc" throws. A bad array value is expected to log one line as well as throw, while
    // a bad single value only throws.
    const std::vector<Case> cases = {
        {"no uri", [](ObjectBuilder&) {}, false, "Data error: Invalid XObject - URI and UUID mismatch", 0},
        {"uri in capitals", [&](ObjectBuilder& b) { b.add("uri", AttrType_String, false, Var(Poco::toUpper(uri))); },
         false, "Invalid XObject - URI and UUID mismatch", 0},
        {"integer from text", [](ObjectBuilder& b) { b.add("n", AttrType_Integer, false, Var("12"), {}, false); }, true,
         "\"n\":12", 0},
        {"integer from letters", [](ObjectBuilder& b) { b.add("n", AttrType_Integer, false, Var("abc"), {}, false); },
         true, "Data error: Failed to convert XObject attribute n", 0},
        {"array element from letters",
         [](ObjectBuilder& b) { b.add("n", AttrType_Integer, true, sharedArray({1, "abc"}), {}, false); }, true,
         "Data error: Failed to convert XObject attribute n", 1},
        {"empty array", [](ObjectBuilder& b) { b.add("n", AttrType_Integer, true, sharedArray({})); }, true, "\"n\":[]", 0},
        {"array as JSON array",
         [](ObjectBuilder& b) { b.add("n", AttrType_Integer, true, Var(Poco::JSON::Array::Ptr(new Poco::JSON::Array)), {}, false); },
         true, "Data error: Failed to convert XObject attribute n", 1},
        {"name as number", [](ObjectBuilder& b) { b.add("name", AttrType_String, false, Var(5), {}, false); }, true,
         "Bad cast exception", 0},
        {"unknown type",
         [](ObjectBuilder& b) { b.add("odd", static_cast<AttributeType>(9), false, Var(1), {}, false); }, true,
         "Data error: Failed to convert XObject attribute odd", 0},
        {"reference by JSON object",
         [](ObjectBuilder& b) {
             // The reference carries no id, yet the expected JSON has one: it is taken from the
             // UUID at the end of the URI.
             Poco::JSON::Object::Ptr ref = new Poco::JSON::Object;
             ref->set("uri", "/media/labels/" + kLabel);
             ref->set("name", "Blue Note");
             b.add("label", AttrType_Object, false, Var(ref), {}, false);
         },
         true, "\"label\":{\"id\":\"" + kLabel + "\",\"name\":\"Blue Note\",\"uri\":\"/media/labels/" + kLabel + "\"}", 0},
        {"reference with a capital UUID",
         [](ObjectBuilder& b) { b.add("label", AttrType_Object, false, Var("/media/labels/" + Poco::toUpper(kLabel)), {}, false); },
         true, "Data error: Failed to convert XObject attribute label", 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case, opened before the conversion, keeps log lines of earlier
        // cases out of the count.
        sfw_util_test::Framework_log_capture log;
        ObjectBuilder b(element, 1, kAlbum, c.withUri ? uri : "");
        c.fill(b);
        const std::string got = conversionOutcome(b.object);
        EXPECT_NE(std::string::npos, got.find(c.expected)) << c.what << ": " << got;
        EXPECT_EQ(c.logLines, log.count("Error: Failed to convert XObject attribute")) << c.what;
    }

    // Built without ObjectBuilder, which would set a UUID, and checked outside the table because
    // conversionOutcome would reduce the exception type to text.
    XObject noUuid(element);
    noUuid.setDBID(1);
    EXPECT_THROW(WexaDataConverter::createXObjectGeneric(noUuid), Poco::SyntaxException);
}

TEST_F(ConverterFixture, SingleAttributes)
{
    using namespace Wexa::DBData;
    // A cell that was never given a value yields a null pointer rather than an attribute.
    const AttributeValue empty(1, new Attribute("n", AttrType_Integer, false), 1);
    EXPECT_EQ(nullptr, WexaDataConverter::createAttribute(1, empty));

    AttributeValue id(1, new Attribute("id", AttrType_String, false), 1);
    id.setValue(Var(kAlbum));
    // The parent passed in is 7 while the cell belongs to object 1, so the check below proves that
    // the parent comes from the argument. The smart pointer takes over the raw pointer that
    // createAttribute returns.
    const Wexa::Data::AttributeBase::Ptr uuid(WexaDataConverter::createAttribute(7, id));
    ASSERT_FALSE(uuid.isNull());
    EXPECT_TRUE(uuid->type() == typeid(Poco::UUID));
    EXPECT_EQ(7, uuid->parent());

    AttributeValue number(1, new Attribute("id", AttrType_Integer, false), 1);
    number.setValue(Var(3));
    const Wexa::Data::AttributeBase::Ptr plain(WexaDataConverter::createAttribute(7, number));
    EXPECT_TRUE(plain->type() == typeid(int64_t)) << "only a string attribute named id is a UUID";

    AttributeValue ref(1, new Attribute("ref", AttrType_Object, false), 1);
    ref.setValue(Var(Poco::URI("/media/labels/" + kLabel)));
    const Wexa::Data::AttributeBase::Ptr nested(WexaDataConverter::createAttribute(7, ref));
    ASSERT_FALSE(nested.isNull());
    // A cast to a reference throws std::bad_cast if the value is not a nested object, so a wrong
    // type cannot go unnoticed.
    const auto& object = dynamic_cast<const Wexa::Data::AttributeValueObjectGeneric&>(*nested->getValueBase()).get();
    // A bare URI says nothing about database id or name, so these stay at -1 and empty.
    EXPECT_EQ(-1, object.id());
    EXPECT_EQ("", object.getName());
}

TEST_F(ConverterFixture, EmbeddingIsBoundedInDepth)
{
    using namespace Wexa::DBData;
    // A chain well within the bound converts in full.
    XObject::Ptr inner;
    // Builds from the inside out: level 0 has no child, and each later object embeds the one
    // before it, which makes level 7 the outermost of eight.
    for (int level = 0; level < 8; ++level) {
        // The last UUID group has eleven zeros plus the level, so the level must remain a single
        // digit for the UUID to stay valid.
        std::string text = "00000000-0000-4000-8000-00000000000" + std::to_string(level);
        ObjectBuilder b(element, level + 10, text, "/media/albums/" + text);
        if (!inner.isNull()) {
            b.add("child", AttrType_Object, false, Var(inner), {}, false);
        }
        inner = new XObject(b.object);
    }
    // The UUID searched for belongs to level 0, the innermost object, so finding it shows that the
    // chain was followed to its end.
    const std::string chain = renderJson(WexaDataConverter::createXObjectGeneric(*inner), 8);
    EXPECT_NE(std::string::npos, chain.find("00000000-0000-4000-8000-000000000000")) << chain;

    // An object that embeds itself is refused, not followed for ever.
    sfw_util_test::Framework_log_capture log;
    ObjectBuilder self(element, 1, kAlbum, "/media/albums/" + kAlbum);
    XObject::Ptr loop = new XObject(self.object);
    AttributeValuePtr back = new AttributeValue(1, new Attribute("self", AttrType_Object, false), 50);
    // From here the object owns a cell whose value owns the object again, once the cell is
    // appended. Validation is skipped to plant the value as it is.
    back->setValue(Var(loop), false);
    loop->getAttributeValues().push_back(back);
    EXPECT_NE(std::string::npos, conversionOutcome(*loop).find("Failed to convert XObject attribute self"));
    back->clear();  // breaks the reference cycle so the object is freed

    // The same through an array of embedded objects.
    XObject::Ptr arrayLoop = new XObject(self.object);
    AttributeValuePtr many = new AttributeValue(1, new Attribute("many", AttrType_Object, true), 51);
    many->setValue(sharedArray({Var(arrayLoop)}), false);
    arrayLoop->getAttributeValues().push_back(many);
    EXPECT_NE(std::string::npos, conversionOutcome(*arrayLoop).find("Failed to convert XObject attribute many"));
    // The capture was opened before both loops were converted, so one message from either of them
    // is enough.
    EXPECT_GE(log.count("Embedded objects nested deeper than"), 1u);
    // Clearing the cell ends this cycle as well; otherwise the reference counts would never reach
    // zero.
    many->clear();
}

}  // namespace
