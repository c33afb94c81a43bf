/*
 * Tests how the convenience overloads of ServiceDataAccessPoint reduce to the few forms a derived
 * class implements. A stub with one element logs the lookups, text-form updates and object deletes
 * that reach it, and the tests compare that log with the expected order of calls. Deletes have to
 * look the element up before deleting it; updates have to go straight to the form that takes the
 * uuid as text. A last test checks which result values count as success.
 */
#include "sfw/service/DataAccess/ServiceDataAccessPoint.h"

#include "sfw/rest/Data/GenericObject.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Wexa::Data::ElementBase;
using Wexa::Data::ElementGeneric;
using Wexa::Service::ServiceDataAccessPoint;
using UpdateResult = ServiceDataAccessPoint::UpdateResult;

// Has to stay in lower case: the uuid lookup compares it with Poco::UUID::toString(), which writes
// lower-case hex digits.
const std::string knownUuid = "0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11";

// One element "cars/things/<knownUuid>" with object id 7; every call that
// reaches an abstract form is recorded.
class OneElementAccess : public ServiceDataAccessPoint {
public:
    using ServiceDataAccessPoint::deleteElement;
    using ServiceDataAccessPoint::updateElement;

    OneElementAccess() : m_element(new ElementGeneric("cars", "things", "one", Poco::UUID(knownUuid), 7)) {}

    Wexa::Data::ServiceBase::Ptr getService(const std::string&) const override { return {}; }
    ServiceCollection getServices() const override { return {}; }
    Wexa::Data::ResourceBase::Ptr getResource(const std::string&, const std::string&) const override { return {}; }
    ResourceCollection getResources(const std::string&) const override { return {}; }
    ElementBase::Ptr getElement(Wexa::Data::XObjectId id) const override
    {
        calls.push_back("id");
        // An unknown id gives a null pointer, which the deletes under test have to turn into
        // NOT_FOUND.
        return id == 7 ? m_element : ElementBase::Ptr();
    }
    ElementBase::Ptr getElement(const Poco::URI& uri) const override
    {
        calls.push_back("uri");
        // Compares the path exactly, including the leading slash and the case of the letters.
        return uri.getPath() == "/cars/things/" + knownUuid ? m_element : ElementBase::Ptr();
    }
    ElementBase::Ptr getElement(const std::string& s, const std::string& r, const Poco::UUID& uuid) const override
    {
        calls.push_back("uuid");
        return s == "cars" && r == "things" && uuid.toString() == knownUuid ? m_element : ElementBase::Ptr();
    }
    ElementBase::Ptr getElement(const std::string&, const std::string&, const std::string&) const override
    {
        // No expected list contains this entry, so a delete by uuid text that came here instead of
        // parsing the text first would fail its case.
        calls.push_back("uuid text");
        return {};
    }
    Wexa::Data::ElementCollection getElements(const std::string&, const std::string&) const override { return {}; }
    UpdateResult insertElement(const ElementBase&) override { return UpdateResult::INVALID_REQUEST; }
    UpdateResult insertElement(const Poco::URI&, const Poco::JSON::Object::Ptr&) override
    {
        return UpdateResult::INVALID_REQUEST;
    }
    UpdateResult insertElement(const std::string&, const std::string&, const Poco::JSON::Object::Ptr&) override
    {
        return UpdateResult::INVALID_REQUEST;
    }
    // This form and the next log nothing, so an update forwarded to either would be missing from
    // the compared list.
    UpdateResult updateElement(const ElementBase&) override { return UpdateResult::INVALID_REQUEST; }
    UpdateResult updateElement(Wexa::Data::XObjectId, const Poco::JSON::Object::Ptr&) override
    {
        return UpdateResult::INVALID_REQUEST;
    }
    UpdateResult updateElement(const std::string& s, const std::string& r, const std::string& uuid,
                               const Poco::JSON::Object::Ptr&) override
    {
        // The separators keep an empty part visible: a path without an element is logged as
        // "update cars|things|".
        calls.push_back("update " + s + "|" + r + "|" + uuid);
        return UpdateResult(UpdateResult::OK, "updated");
    }
    UpdateResult deleteElement(const ElementBase& obj) override
    {
        // Logs the id of the object passed in, so "delete 7" shows that the element found by the
        // lookup was the one handed on.
        calls.push_back("delete " + std::to_string(obj.id()));
        return UpdateResult::OK;
    }

    // Mutable because the lookups are const and still have to log.
    mutable std::vector<std::string> calls;

private:
    ElementBase::Ptr m_element;
};

TEST(ServiceDataAccessPoint, DeletesFindTheElementFirst)
{
    struct Case {
        std::string name;
        std::function<UpdateResult(OneElementAccess&)> call;
        UpdateResult::Value result;
        std::vector<std::string> calls;
    };
    // The lists also show where a delete stops. "uuid text missing" parses, is looked up under
    // "other" and finds nothing, so no delete follows. "not a uuid" fails on the text "one" before
    // any lookup, hence PROCESSING_ERROR and an empty list.
    const std::vector<Case> cases = {
        {"id found", [](auto& a) { return a.deleteElement(Wexa::Data::XObjectId(7)); }, UpdateResult::OK,
         {"id", "delete 7"}},
        {"id missing", [](auto& a) { return a.deleteElement(Wexa::Data::XObjectId(8)); }, UpdateResult::NOT_FOUND,
         {"id"}},
        {"uri found", [](auto& a) { return a.deleteElement(Poco::URI("/cars/things/" + knownUuid)); },
         UpdateResult::OK, {"uri", "delete 7"}},
        {"uri missing", [](auto& a) { return a.deleteElement(Poco::URI("/cars/things/x")); },
         UpdateResult::NOT_FOUND, {"uri"}},
        {"uuid found", [](auto& a) { return a.deleteElement("cars", "things", Poco::UUID(knownUuid)); },
         UpdateResult::OK, {"uuid", "delete 7"}},
        {"uuid text found", [](auto& a) { return a.deleteElement("cars", "things", knownUuid); }, UpdateResult::OK,
         {"uuid", "delete 7"}},
        {"uuid text missing", [](auto& a) { return a.deleteElement("cars", "other", knownUuid); },
         UpdateResult::NOT_FOUND, {"uuid"}},
        {"not a uuid", [](auto& a) { return a.deleteElement("cars", "things", std::string("one")); },
         UpdateResult::PROCESSING_ERROR, {}},
    };
    for (const auto& c : cases) {
        // A new stub for each case, so that the log starts empty.
        OneElementAccess access;
        const auto result = c.call(access);
        EXPECT_EQ(c.result, result.value()) << c.name;
        // Message and created object stay empty for failures as well as for successes.
        EXPECT_EQ("", result.message()) << c.name;
        EXPECT_TRUE(result.created.isNull()) << c.name;
        // Compares order and number too, so a second lookup or a delete ahead of the lookup fails
        // the case.
        EXPECT_EQ(c.calls, access.calls) << c.name;
    }
}

TEST(ServiceDataAccessPoint, UpdatesForwardToTheUuidTextForm)
{
    OneElementAccess access;
    Poco::JSON::Object::Ptr values = new Poco::JSON::Object();
    // The capitals in the path have to arrive unchanged, and the stub's message "updated" has to
    // come back through the forwarding overload.
    EXPECT_EQ("updated", access.updateElement(Poco::URI("/Cars/Things/" + knownUuid), values).message());
    // A path that ends at the resource is still forwarded, with an empty uuid, and not refused
    // beforehand.
    access.updateElement(Poco::URI("/cars/things"), values);
    access.updateElement("cars", "things", Poco::UUID(knownUuid), values);
    // One stub serves the three calls, so the list holds them in the order they were made.
    EXPECT_EQ((std::vector<std::string>{"update Cars|Things|" + knownUuid, "update cars|things|",
                                        "update cars|things|" + knownUuid}),
              access.calls);
}

TEST(ServiceDataAccessPoint, UpdateResultSuccess)
{
    EXPECT_TRUE(Wexa::UpdateResult(UpdateResult::OK).success());
    // An update that changed nothing is a success, unlike the failures below.
    EXPECT_TRUE(Wexa::UpdateResult(UpdateResult::NO_UPDATE).success());
    for (auto value : {UpdateResult::NOT_FOUND, UpdateResult::DUPLICATE, UpdateResult::INVALID_REQUEST,
                       UpdateResult::INVALID_OBJECT, UpdateResult::PROCESSING_ERROR}) {
        // Prints the value, since one assertion serves the whole loop.
        EXPECT_FALSE(Wexa::UpdateResult(value).success()) << value;
    }
}

}  // namespace
