// The reply envelope: member order in the graph, the texts on the wire
// (byte-equal to the documented lines), and an outside JSON reader
// (/usr/bin/python3's json module) that must read back exactly our bytes.

#include "wexa/response_object.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/uri.h"
#include "envelope/nodes.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace wexa_envelope_test {

using ara::rest::Pointer;
using ara::rest::ogm::Array;
using ara::rest::ogm::Object;

// The order in the graph, which is the order of appending. The wire text can't show it, since the
// serializer writes the members sorted by name.
std::vector<std::string> MemberNames(const Object& object)
{
    std::vector<std::string> names;
    for (const auto& field : object) {
        names.push_back(field->GetName());
    }
    return names;
}

// A new status for each envelope, since the envelope takes the graph out of it and a used one
// can't make a second.
Pointer<wexa::StatusObject> Ok()
{
    return ara::rest::MakePointer<wexa::OkStatus>(ara::rest::GetDefaultAllocator());
}

Pointer<wexa::StatusObject> Error(const std::string& message, long code)
{
    return ara::rest::MakePointer<wexa::ErrorStatus>(ara::rest::GetDefaultAllocator(), message, code);
}

// An array of one object with one member, for "second" [{"name":"second"}]. The element is moved
// into the array, which owns it from then on.
Pointer<Array> ArrayOfNamed(const std::string& name)
{
    auto element = wexa::impl::MakeObject();
    element->Append(wexa::impl::MakeStringField("name", name));
    auto array = ara::rest::MakePointer<Array>(ara::rest::GetDefaultAllocator());
    array->Append(Pointer<ara::rest::ogm::Value>(std::move(element)));
    return array;
}

ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text).ToUri();
}

// Takes the graph out of the response, so it works once for each response and has to come after
// the checks that read the graph.
std::string Wire(wexa::ResponseObject& response)
{
    return ara::rest::serialize::JSONSerializer().Serialize(response.ToOGM());
}

// The two documented envelopes: a list page and an error.
std::string ListPage()
{
    wexa::ResponseObject response(Ok(), ArrayOfNamed("second"));
    // The middle page of three items at one a page: 3 in total, 3 pages, the previous one at
    // offset 0 and the next at offset 2.
    response.SetPagingObject(ara::rest::MakePointer<wexa::PagingObject>(
        ara::rest::GetDefaultAllocator(), 3, 3, UriOf("/items/?$offset=0&$limit=1"),
        UriOf("/items/?$offset=2&$limit=1")));
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status", "data", "paging"}));
    return Wire(response);
}

std::string NotFound()
{
    // The null pointer stands for no data: the envelope gets no "data" member at all, not one with
    // null.
    wexa::ResponseObject response(Error("Not Found", 404), Pointer<Object>());
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status", "message", "code"}));
    return Wire(response);
}

// "data" comes first and "status" last here although the graph begins with "status": the members
// are sorted by name.
const char* const kListPageLine =
    R"({"data":[{"name":"second"}],"paging":{"next":"/items/?$offset=2&$limit=1","previous":"/items/?$offset=0&$limit=1","total":3,"totalPages":3},"status":"ok"})";
const char* const kNotFoundLine = R"({"code":404,"message":"Not Found","status":"error"})";

TEST(Envelope, WireTextsAreTheDocumentedLines)
{
    EXPECT_EQ(ListPage(), kListPageLine);
    EXPECT_EQ(NotFound(), kNotFoundLine);
}

TEST(Envelope, PythonJsonReadsBackExactlyOurBytes)
{
    const nx::testing::Temp_dir dir("wexa_envelope_");
    // Both lines are made anew, as each call builds its own response. One line of the file is one
    // envelope, which is how the script reads it.
    const std::vector<std::string> lines{ListPage(), NotFound()};
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    const std::string path = dir.write("envelopes.jsonl", text);
    // Parsed into Python values, checked for their kinds, written again in
    // the same canonical form: any difference is a byte we got wrong.
    const std::string script = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    value = json.loads(line)
    assert isinstance(value["status"], str)
    if value["status"] == "error":
        assert type(value["code"]) is int and isinstance(value["message"], str)
    else:
        assert type(value["paging"]["total"]) is int and isinstance(value["data"], list)
    sys.stdout.write(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n")
)";
    // With -c the path becomes sys.argv[1]. A failed assert in the script makes the exit code
    // nonzero and its traceback is shown through errors(). The script asks for the exact type int
    // because in Python a bool would pass isinstance for int.
    nx::testing::Child_process python({"/usr/bin/python3", "-c", script, path});
    ASSERT_TRUE(python.wait_for_exit());
    ASSERT_EQ(python.exit_code(), 0) << python.errors();
    EXPECT_EQ(python.output(), text);
}

TEST(Envelope, OkWithoutDataHoldsOnlyStatus)
{
    wexa::ResponseObject response(Ok(), Pointer<Object>());
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status"}));
    std::ostringstream out;
    // Streaming writes the status text alone and leaves the graph in place, so Wire can still take
    // it afterwards.
    out << response;
    EXPECT_EQ(out.str(), "ok");
    EXPECT_EQ(Wire(response), R"({"status":"ok"})");
}

TEST(Envelope, ErrorWithArrayKeepsStatusMessageCodeDataOrder)
{
    wexa::ResponseObject response(Error("Not Found", 404), ArrayOfNamed("x"));
    // The array goes after the members the status brought along, here "message" and "code".
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status", "message", "code", "data"}));
    std::ostringstream out;
    out << response;
    EXPECT_EQ(out.str(), "error");
}

TEST(Envelope, SettersReplaceTheirMemberAtTheEndAndNullOnlyRemoves)
{
    wexa::ResponseObject response(Ok(), Pointer<Object>());
    auto service = wexa::impl::MakeObject();
    service->Append(wexa::impl::MakeStringField("name", "lights"));
    // Total 1 is set first, then the service, then total 7. The old paging member is removed and
    // the new one appended, so "paging" ends up behind "service" and holds 7.
    response.SetPagingObject(ara::rest::MakePointer<wexa::PagingObject>(ara::rest::GetDefaultAllocator(), 1));
    response.SetServiceObject(service);
    response.SetPagingObject(ara::rest::MakePointer<wexa::PagingObject>(ara::rest::GetDefaultAllocator(), 7));
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status", "service", "paging"}));
    EXPECT_EQ(ara::rest::ogm::Get<ara::rest::ogm::Int>(ara::rest::ogm::Get<Object>(response.GetOGM(), "paging"), "total")
                  .GetValue(),
              7);

    // The service member is a copy: the caller's later change stays out.
    ara::rest::ogm::Get<ara::rest::ogm::String>(*service, "name").SetValue("doors");
    EXPECT_EQ(ara::rest::ogm::Get<ara::rest::ogm::String>(ara::rest::ogm::Get<Object>(response.GetOGM(), "service"),
                                                          "name")
                  .GetValue(),
              "lights");

    // A null pointer takes the member out and puts nothing in its place; "status" stays.
    response.SetPagingObject(Pointer<wexa::PagingObject>());
    response.SetServiceObject(Pointer<Object>());
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status"}));
}

TEST(Envelope, PagingObjectIsGivenUpOnceAndAnEmptyOneOnlyRemoves)
{
    wexa::ResponseObject response(Ok(), Pointer<Object>());
    auto paging = ara::rest::MakePointer<wexa::PagingObject>(ara::rest::GetDefaultAllocator(), 2);
    // Unlike the service object, the paging object is not copied: its graph moves into the
    // envelope, and the caller's object is left empty.
    response.SetPagingObject(paging);
    EXPECT_FALSE(paging->ToOGM()) << "the envelope took the graph";
    // The same object again, now without a graph. The member set before is removed and nothing
    // follows, just as with a null pointer.
    response.SetPagingObject(paging);
    EXPECT_EQ(MemberNames(response.GetOGM()), (std::vector<std::string>{"status"}));
}

TEST(Envelope, PagingMembersByConstructor)
{
    // An empty URI means that there is no such link; its member is left out.
    const ara::rest::Uri none;
    struct Case {
        Pointer<Object> graph;
        std::string wire;
    };
    // Each graph is taken from a temporary that ends with its expression. That works because ToOGM
    // gives the graph up to the caller.
    Case cases[] = {
        {wexa::PagingObject(5).ToOGM(), R"({"total":5})"},
        {wexa::PagingObject(5, 2).ToOGM(), R"({"total":5,"totalPages":2})"},
        {wexa::PagingObject(5, 2, none, none).ToOGM(), R"({"total":5,"totalPages":2})"},
        {wexa::PagingObject(5, 2, none, UriOf("/a/?$offset=2")).ToOGM(),
         R"({"next":"/a/?$offset=2","total":5,"totalPages":2})"},
        // Links are written decoded: a client follows them as they stand.
        {wexa::PagingObject(5, 2, UriOf("/a%20b/?q=x%20y"), none).ToOGM(),
         R"({"previous":"/a b/?q=x y","total":5,"totalPages":2})"},
    };
    const ara::rest::serialize::JSONSerializer json;
    for (const auto& c : cases) {
        EXPECT_EQ(json.Serialize(*c.graph), c.wire);
    }
    // In the graph the links follow the totals, the previous one first; on the wire "next" and
    // "previous" come before "total".
    EXPECT_EQ(MemberNames(*wexa::PagingObject(1, 1, UriOf("/p"), UriOf("/n")).ToOGM()),
              (std::vector<std::string>{"total", "totalPages", "previous", "next"}));
}

TEST(Envelope, ErrorStatusAccessorsChangeOnlyWhatDiffers)
{
    // The setters can be called on a const status: they change the node in the graph, not the
    // holder.
    const wexa::ErrorStatus status("Bad", 400);
    // The address of the node, compared again at the end. It stays the same through both calls of
    // SetMessage, so a reference to the member remains good when its value changes.
    const auto* message_node = &ara::rest::ogm::Get<ara::rest::ogm::String>(status.GetOGM(), "message");
    status.SetMessage("Bad");
    status.SetCode(400);
    EXPECT_EQ(status.GetMessage(), "Bad");
    EXPECT_EQ(status.GetCode(), 400);
    status.SetMessage("Worse");
    status.SetCode(409);
    EXPECT_EQ(status.GetMessage(), "Worse");
    EXPECT_EQ(status.GetCode(), 409);
    EXPECT_EQ(message_node, &ara::rest::ogm::Get<ara::rest::ogm::String>(status.GetOGM(), "message"))
        << "the value is set in place";
}

TEST(Envelope, EmptyHoldersAndMissingMembersFailWithTheirTexts)
{
    // A graph without the member the accessor reads.
    const wexa::ErrorStatus status("x", 1);
    wexa::impl::RemoveMember(status.GetOGM(), "message");
    try {
        (void)status.GetMessage();
        ADD_FAILURE() << "the message member is gone";
    } catch (const ara::rest::DataModelException& e) {
        EXPECT_STREQ(e.what(), "Field 'message' does not exist");
    }

    // The first ToOGM hands out the graph and the second returns an empty pointer. What follows
    // uses a response without a graph.
    wexa::ResponseObject response(Ok(), Pointer<Object>());
    EXPECT_TRUE(response.ToOGM());
    EXPECT_FALSE(response.ToOGM());
    try {
        response.GetOGM();
        ADD_FAILURE() << "an empty holder has no graph";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Object graph model cannot be null");
    }
    std::ostringstream out;
    EXPECT_THROW(out << response, std::domain_error);
    // A null paging object only removes a member, but even that needs a graph to remove it from,
    // so the empty response throws.
    EXPECT_THROW(response.SetPagingObject(Pointer<wexa::PagingObject>()), std::domain_error);

    // A status whose graph is gone, or none at all, makes no envelope.
    auto spent = Ok();
    (void)spent->ToOGM();
    // The pointer to the spent status is not null, yet the status has no graph to build on. It
    // fails with the same exception type as no status at all.
    EXPECT_THROW((void)wexa::ResponseObject(std::move(spent), Pointer<Object>()), std::domain_error);
    EXPECT_THROW((void)wexa::ResponseObject(Pointer<wexa::StatusObject>(), Pointer<Object>()), std::domain_error);
}

} // namespace wexa_envelope_test
