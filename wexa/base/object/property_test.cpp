// Property fields: a change goes to the open transaction or the graph,
// a refused change is applied nowhere, the post callback runs on a change
// (or always when asked), and reads see the transaction chain first.

#include "wexa/property.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "wexa/transaction.h"

namespace wexa_property_test {

using ara::rest::ogm::Int;
using ara::rest::ogm::String;
using wexa::BaseXObject;

// A service-like object with a "port" and a "description", and what its
// property-change callbacks saw.
struct Probe {
    std::shared_ptr<BaseXObject> object = std::make_shared<BaseXObject>(
        ara::rest::Uuid::MakeV4(), ara::rest::Uri::Builder("/svc").ToUri(), "svc");
    std::vector<std::string> offered;  // "<name>=<proposed value>"
    std::vector<std::string> changed;
    // Read at each asking, so a test can set it after the Probe is built.
    bool allow = true;

    // The callbacks go in last, so setting 8080 here leaves offered and changed empty. They
    // capture this: a Probe must stay where it was built, since a copy would share the object
    // while the callbacks still wrote to the first one.
    Probe()
    {
        wexa::AddProperty<Int>(*object, "port");
        wexa::AddProperty<String>(*object, "description");
        wexa::SetNumberProperty(*object, "port", 8080, false);
        // The type tag is checked before each cast. A value of another kind is not recorded, but
        // allow still answers for it.
        object->SetPrePropertyChangeCallback([this](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field& field) {
            const auto* value = field.GetValue();
            if (value != nullptr && value->GetType() == ara::rest::ogm::kInt) {
                offered.push_back(field.GetName() + "=" + std::to_string(static_cast<const Int*>(value)->GetValue()));
            } else if (value != nullptr && value->GetType() == ara::rest::ogm::kString) {
                offered.push_back(field.GetName() + "=" + static_cast<const String*>(value)->GetValue());
            }
            return allow;
        });
        object->SetPostPropertyChangeCallback(
            [this](std::shared_ptr<BaseXObject>, const std::string& name) { changed.push_back(name); });
    }

    // Reads the graph alone, past any open transaction: with 9090 recorded but not committed, this
    // still gives 8080 while GetIntProperty gives 9090.
    long CommittedPort() const { return ara::rest::ogm::Get<Int>(*object->ToOGM(), "port").GetValue(); }
};

TEST(PropertyFields, NumberChangesWithoutTransaction)
{
    // result tells whether the value changed, not whether the post callback ran: in the second row
    // it is false although changed holds "port".
    struct Case {
        const char* how;
        long value;
        bool notify_always;
        bool allow;
        bool result;
        long committed;
        std::vector<std::string> changed;
    };
    const Case cases[] = {
        {"the same value changes nothing", 8080, false, true, false, 8080, {}},
        {"the same value, notify always: told once", 8080, true, true, false, 8080, {"port"}},
        {"a new value", 9090, false, true, true, 9090, {"port"}},
        {"a refused new value is not applied", 9090, false, false, false, 8080, {}},
        {"a refusal wins over notify always", 9090, true, false, false, 8080, {}},
        {"a refused same value", 8080, true, false, false, 8080, {}},
    };
    for (const auto& c : cases) {
        // A fresh Probe for each row, so each starts from 8080 and its lists hold what one call
        // caused.
        Probe probe;
        probe.allow = c.allow;
        EXPECT_EQ(wexa::SetNumberProperty(*probe.object, "port", c.value, c.notify_always), c.result) << c.how;
        EXPECT_EQ(probe.CommittedPort(), c.committed) << c.how;
        EXPECT_EQ(wexa::GetIntProperty(*probe.object, "port"), c.committed) << c.how;
        EXPECT_EQ(probe.changed, c.changed) << c.how;
        EXPECT_EQ(probe.offered, (std::vector<std::string>{"port=" + std::to_string(c.value)}))
            << c.how << ": the veto is asked first, with the proposed value";
    }
}

TEST(PropertyFields, ARefusedChangeIsNotAppliedToAnOpenTransaction)
{
    for (const bool text : {false, true}) {
        Probe probe;
        probe.allow = false;
        const auto transaction = probe.object->BeginTransaction(false);
        const bool result = text ? wexa::SetStringProperty(*probe.object, "description", "lamp", false)
                                 : wexa::SetNumberProperty(*probe.object, "port", 1, false);
        EXPECT_FALSE(result);
        // Asked before the commit: a closed transaction has given up its batch and would answer
        // false whatever had been recorded.
        EXPECT_FALSE(transaction->HasField(text ? "description" : "port"));
        // An empty batch still commits, so true here does not mean that something was written.
        EXPECT_TRUE(transaction->Commit());
        EXPECT_EQ(probe.CommittedPort(), 8080);
        EXPECT_EQ(wexa::GetStringProperty(*probe.object, "description"), "");
        EXPECT_TRUE(probe.changed.empty());
    }
}

TEST(PropertyFields, ChangesInATransactionStayThereUntilTheCommit)
{
    Probe probe;
    // Without auto commit, the destructor commits nothing: were this reference let go early, the
    // recorded changes would be lost.
    const auto transaction = probe.object->BeginTransaction(false);
    EXPECT_TRUE(wexa::SetNumberProperty(*probe.object, "port", 9090, false));
    // Compared with the 9090 in the transaction; against the 8080 still in the graph it would
    // count as a change.
    EXPECT_FALSE(wexa::SetNumberProperty(*probe.object, "port", 9090, false)) << "already so in the transaction";
    EXPECT_TRUE(wexa::SetStringProperty(*probe.object, "description", "", false))
        << "a field new to the transaction counts as a change, even with the empty value";
    wexa::AddArrayProperty(*probe.object, "versions");

    EXPECT_EQ(probe.CommittedPort(), 8080);
    EXPECT_FALSE(probe.object->HasField("versions"));
    EXPECT_EQ(wexa::GetIntProperty(*probe.object, "port"), 9090) << "reads see the transaction";
    EXPECT_EQ(transaction->GetIntValue("port"), 9090);
    // The post callback runs when a change is recorded, not at the commit. The repeated 9090 adds
    // no entry, so three names stand for four calls.
    EXPECT_EQ(probe.changed, (std::vector<std::string>{"port", "description", "versions"}));

    ASSERT_TRUE(transaction->Commit());
    EXPECT_EQ(probe.CommittedPort(), 9090);
    EXPECT_TRUE(probe.object->HasField("versions"));
}

TEST(PropertyFields, ReadsFollowTheTransactionChain)
{
    Probe probe;
    // Must stay held: a transaction refers to its previous one weakly, and once this was gone the
    // chain would no longer lead to 7070.
    const auto earlier = probe.object->BeginTransaction(false);
    ASSERT_TRUE(wexa::SetNumberProperty(*probe.object, "port", 7070, false));
    const auto later = probe.object->BeginTransaction(false);
    EXPECT_EQ(wexa::GetIntProperty(*probe.object, "port"), 7070) << "only the earlier transaction holds it";
    ASSERT_TRUE(wexa::SetNumberProperty(*probe.object, "port", 6060, false));
    EXPECT_EQ(wexa::GetIntProperty(*probe.object, "port"), 6060);
    // The later transaction records 6060 in its own batch. A lookup goes only from a transaction
    // to its previous ones, so the earlier one still answers 7070.
    EXPECT_EQ(earlier->GetIntValue("port"), 7070);
}

TEST(PropertyFields, AMissingFieldIsADataModelErrorAndNoVetoIsAsked)
{
    Probe probe;
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
    try {
        wexa::SetNumberProperty(*probe.object, "missing", 1, false);
        ADD_FAILURE() << "a missing field was set";
    } catch (const ara::rest::DataModelException& error) {
        EXPECT_STREQ(error.what(), "Field 'missing' does not exist");
    }
    EXPECT_THROW(wexa::GetIntProperty(*probe.object, "description"), ara::rest::DataModelException)
        << "a field of another kind";
    // The failed set threw before either callback could run, so a caller sees the exception and no
    // notification.
    EXPECT_TRUE(probe.offered.empty());
    EXPECT_TRUE(probe.changed.empty());

    // Into a transaction the field is made there; the graph has none to offer.
    const auto transaction = probe.object->BeginTransaction(false);
    EXPECT_TRUE(wexa::SetNumberProperty(*probe.object, "missing", 3, false));
    EXPECT_TRUE(probe.offered.empty());
    // The lookup throws when neither the transaction nor its chain holds the name, so getting 3
    // also shows that the field was recorded.
    EXPECT_EQ(transaction->GetIntValue("missing"), 3);
}

} // namespace wexa_property_test
