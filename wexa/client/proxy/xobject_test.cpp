/*
 * Checks what a proxy does on its own, without a server: how references shrink to their uri text,
 * how a client and callbacks are found through parents, when a replaced callback lets go, and what
 * comes back when there is no client. Two helpers turn JSON text into objects and a path into a
 * proxy, so the cases can be written as plain text. The one client made here is passed along and
 * compared, not used to fetch.
 */
#include "wexa/xobject.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ara/rest/allocator.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "nx/testing/fresh_process.h"
#include "registry/host_clients.h"
#include "wexa/transaction.h"

namespace {

ara::rest::Pointer<ara::rest::ogm::Object> proxy_json(const std::string& text)
{
    return ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(text);
}

// The path serves as both Uri and name. Each proxy gets the same default Uuid, which the array
// case at the end depends on, and is owned by a shared pointer because SharedSelf needs one.
std::shared_ptr<wexa::XObject> plain_xobject(std::shared_ptr<ara::rest::Client> client, const std::string& path)
{
    return ara::rest::MakeSharedPointer<wexa::XObject>(std::move(client), ara::rest::Uuid(),
                                                       ara::rest::Uri::Builder(path).ToUri(), path);
}

TEST(XObjectReferences, references_become_their_uri_text_and_everything_else_stays)
{
    // An object is a reference only with id, name and a uri that is text: without a name, or with
    // uri 7, it stays whole. Fields and direct list elements are reduced, but nothing deeper, so
    // the object under "x" inside a list keeps its form.
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {R"({"a": {"id": "1", "name": "n", "uri": "/u"}, "b": 5})", R"({"a": "/u", "b": 5})"},
        {R"({"a": {"id": "1", "uri": "/u"}})", R"({"a": {"id": "1", "uri": "/u"}})"},
        {R"({"l": [{"id": "1", "name": "n", "uri": "/u1"}, {"id": "2", "name": "m", "uri": "/u2"}]})",
         R"({"l": ["/u1", "/u2"]})"},
        {R"({"l": [1, {"x": {"id": "1", "name": "n", "uri": "/deep"}}, "t"]})",
         R"({"l": [1, {"x": {"id": "1", "name": "n", "uri": "/deep"}}, "t"]})"},
        {R"({"a": {"id": "1", "name": "n", "uri": 7}, "b": {"id": "1", "name": "n", "uri": "/b"}})",
         R"({"a": {"id": "1", "name": "n", "uri": 7}, "b": "/b"})"},
    };
    for (const auto& c : cases) {
        const auto given = proxy_json(c.given);
        const auto expected = proxy_json(c.expected);
        ASSERT_TRUE(given && expected) << c.given;
        const auto reduced = wexa::XObject::HandleReferences(*given);
        ASSERT_TRUE(reduced);
        EXPECT_EQ(*reduced, *expected) << c.given;
        EXPECT_EQ(*given, *proxy_json(c.given)) << "the given object is left as it was";
    }
}

TEST(XObjectInheritance, client_and_callbacks_come_from_the_nearest_ancestor_that_has_them)
{
    const auto client = wexa::detail::HostClients::MakeClient("127.0.0.1", 9);
    // Only the root starts with a client; the two below have to find it.
    const auto root = plain_xobject(client, "/svc");
    const auto middle = plain_xobject(nullptr, "/svc/res");
    const auto leaf = plain_xobject(nullptr, "/svc/res/e");
    middle->SetParent(root);
    leaf->SetParent(middle);

    // This call climbs from leaf over middle to root and stores the client at each level on its
    // way back. That is why the leaf still has it after losing its parent.
    EXPECT_EQ(leaf->GetClient(), client);
    leaf->SetParent(nullptr);
    EXPECT_EQ(leaf->GetClient(), client) << "kept once found";
    EXPECT_EQ(middle->GetClient(), client);

    int calls = 0;
    // Set while the leaf is detached, so the leaf can find it only after being linked to middle
    // again.
    root->SetPostGetCallback([&](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) { ++calls; });
    leaf->SetParent(middle);
    EXPECT_TRUE(leaf->GetPostGetCallback());
    EXPECT_FALSE(leaf->GetPreUpdateCallback());
    // The lookup goes up and not down: a callback set on the leaf stays invisible to middle.
    leaf->SetPreUpdateCallback([](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&) {});
    EXPECT_TRUE(leaf->GetPreUpdateCallback());
    EXPECT_FALSE(middle->GetPreUpdateCallback());
}

// The proxy's own two callbacks, replaced, let go of what they captured
// after the callback lock: there the last reference to an active
// auto-commit transaction commits, and the commit asks for the object's
// callbacks; under the lock the thread waited for itself. In a fresh
// process, so that a thread that waits for ever goes with it.
TEST(XObjectInheritance, a_replaced_callback_lets_go_of_the_last_auto_commit_transaction_after_the_lock)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            std::string wrong;
            for (const bool pre_update : {true, false}) {
                // std::endl flushes, so if the process hangs, the last line shows which callback
                // it was working on.
                std::cerr << (pre_update ? "pre-update" : "post-get") << std::endl;
                const auto proxy = plain_xobject(nullptr, "/svc");
                auto held = proxy->BeginTransaction(true);
                proxy->SetName("renamed");
                if (pre_update) {
                    proxy->SetPreUpdateCallback([held](auto&&...) {});
                } else {
                    proxy->SetPostGetCallback([held](auto&&...) {});
                }
                // From here the lambda's capture is the last owner of the transaction. Setting an
                // empty callback next destroys it and so triggers the commit on this thread.
                held.reset();
                if (pre_update) {
                    proxy->SetPreUpdateCallback({});
                } else {
                    proxy->SetPostGetCallback({});
                }
                // The new name shows up in the object's data only if the commit ran. A failure is
                // noted as text because text is what the fresh process hands back, and the parent
                // compares it with an empty one.
                if (ara::rest::ogm::Get<ara::rest::ogm::String>(*proxy->ToOGM(), "name").GetValue() != "renamed") {
                    wrong += std::string(pre_update ? "pre-update" : "post-get") + ": not committed; ";
                }
            }
            return wrong;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

TEST(XObjectWithoutClient, nothing_is_sent_and_the_proxy_says_so)
{
    const auto lone = plain_xobject(nullptr, "/nowhere");
    // GetSpec and Refresh find neither a client nor a parent to ask, so they log and return an
    // empty result instead of throwing.
    EXPECT_FALSE(lone->GetSpec());
    EXPECT_FALSE(lone->Refresh(true));
    EXPECT_FALSE(lone->Subscribe(true));
    // The failed refresh left the proxy unloaded, while an update with an empty object loads it:
    // the flag does not depend on any value changing.
    EXPECT_FALSE(lone->IsLoaded());
    lone->Update(*proxy_json("{}"));
    EXPECT_TRUE(lone->IsLoaded());
    // A plain proxy: kind 0, fetches itself in the plain form, holds no
    // children to let go.
    EXPECT_EQ(lone->GetObjectType(), 0);
    EXPECT_FALSE(lone->Fetch());
    EXPECT_FALSE(lone->RemoveChild(plain_xobject(nullptr, "/nowhere/child")));
    EXPECT_TRUE(lone->GetSubscriptions().empty());

    // A notified array loads the proxy as an object does; the element with
    // the proxy's id is applied.
    const auto listed = plain_xobject(nullptr, "/listed");
    // The second id is the nil one, equal to the default Uuid of plain_xobject. The foreign
    // element comes first, so code that simply took the first one would give the name "other".
    const auto array = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(
        R"({"l": [{"id": "00000000-0000-0000-0000-000000000001", "name": "other"},)"
        R"( {"id": "00000000-0000-0000-0000-000000000000", "name": "renamed"}]})");
    listed->Update(ara::rest::ogm::Get<ara::rest::ogm::Array>(*array, "l"));
    EXPECT_TRUE(listed->IsLoaded());
    EXPECT_EQ(listed->GetName(), "renamed");
}

} // namespace
