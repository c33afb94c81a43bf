/*
 * Checks how a ServiceIdentity is compared with discovery records, one at a time and over whole
 * containers, and how records are printed. The record() helpers make the records; byName and
 * byAddress make identities that fix only some fields, and fields left at their defaults match
 * anything. The container tests also pin down what happens to results already in the output list
 * and to null records.
 */
#include "DataLayer/SDServiceLookup.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::OptionL4Protocol;

// Takes a ready address so that a test can pass one with a chosen zone number. Type and instance
// are set after construction, since the description does not carry them.
SDService::Ptr record(const std::string& name, const Poco::Net::IPAddress& address, uint16_t port,
    uint16_t instance = 1, SDService::Type::Type_t type = SDService::Type::DISCOVERED)
{
    WexaServiceDescription d(name, {"1.0"}, {}, address, port, OptionL4Protocol::TCP, "");
    SDService::Ptr r = new SDService(d);
    r->setType(type);
    r->setInstanceId(instance);
    return r;
}

// Parses the address text first; Poco throws on text that is not an address.
SDService::Ptr record(const std::string& name, const std::string& address, uint16_t port, uint16_t instance = 1,
    SDService::Type::Type_t type = SDService::Type::DISCOVERED)
{
    return record(name, Poco::Net::IPAddress(address), port, instance, type);
}

ServiceIdentity byName(const std::string& name)
{
    ServiceIdentity id;
    // With this service ID the name decides. An identity that has it but no name matches nothing,
    // as the nameless case shows, while a fully default identity matches any record.
    id.serviceID = SOME_IP_SD_Types::EntryValues::ServiceID_Non_SOMEIP_SD;
    id.name = name;
    return id;
}

ServiceIdentity byAddress(const std::string& name, const std::string& ip, uint16_t port)
{
    ServiceIdentity id = byName(name);
    id.ip = ip;
    id.port = port;
    id.l4proto = OptionL4Protocol::TCP;
    return id;
}

TEST(SdLookup, MatchRules)
{
    const SDService::Ptr media = record("media", "fd00::5", 8080);
    struct Case {
        const char* what;
        ServiceIdentity identity;
        bool match;
    };
    ServiceIdentity wrongType = byName("media");
    wrongType.type = SDService::Type::WANTED;
    ServiceIdentity otherInstance = byName("media");
    otherInstance.instanceID = 2;
    ServiceIdentity nameless;
    nameless.serviceID = SOME_IP_SD_Types::EntryValues::ServiceID_Non_SOMEIP_SD;
    ServiceIdentity anything;
    // Each failing case departs from the media record in one respect, so a failure points at one
    // rule. The longer spelling fd00:0::5 must match fd00::5, which means that addresses are
    // compared by value and not as text.
    const Case cases[] = {
        {"same name", byName("media"), true},
        {"name differs in case", byName("Media"), false},
        {"same address", byAddress("media", "fd00::5", 8080), true},
        {"same address written longer", byAddress("media", "fd00:0::5", 8080), true},
        {"another port", byAddress("media", "fd00::5", 8081), false},
        {"another address", byAddress("media", "fd00::6", 8080), false},
        {"another type", wrongType, false},
        {"another instance", otherInstance, false},
        {"name comparison without a name", nameless, false},
        {"all any", anything, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SDServiceLookup::doesServiceMatch(c.identity, media), c.match) << c.what;
    }
}

TEST(SdLookup, LinkLocalMatchesWithAndWithoutItsZone)
{
    // The loopback interface (index 1) is there in every namespace.
    const SDService::Ptr scoped = record("media", "fe80::1%lo", 8080);
    const SDService::Ptr bare = record("media", "fe80::1", 8080);
    const Poco::Net::IPAddress plain("fe80::1");
    // Built from raw bytes with zone 7, so no interface with that index has to exist.
    const SDService::Ptr otherZone = record("media", Poco::Net::IPAddress(plain.addr(), plain.length(), 7), 8080);
    EXPECT_TRUE(SDServiceLookup::doesServiceMatch(byAddress("media", "fe80::1", 8080), scoped));
    EXPECT_TRUE(SDServiceLookup::doesServiceMatch(byAddress("media", "fe80::1%lo", 8080), bare));
    EXPECT_TRUE(SDServiceLookup::doesServiceMatch(byAddress("media", "fe80::1%lo", 8080), scoped));
    // A zone missing on either side matches, but two different zones, 1 and 7 here, do not.
    EXPECT_FALSE(SDServiceLookup::doesServiceMatch(byAddress("media", "fe80::1%lo", 8080), otherZone));
}

TEST(SdLookup, ScansDuplicatesAndInstances)
{
    ServicesContainer list{record("media", "fd00::5", 8080, 3), record("radio", "fd00::5", 8081, 7),
        record("media", "fd00::6", 8080, 0xFFFF, SDService::Type::WANTED)};
    ServicesContainer found{record("kept", "fd00::9", 1)};
    // findServices adds to the list it is given and returns whether that list holds anything
    // afterwards, so it is true here without any match.
    EXPECT_TRUE(SDServiceLookup::findServices(list, byName("nothing"), found));  // held one before
    EXPECT_TRUE(SDServiceLookup::findServices(list, byName("media"), found));
    // The kept record plus both media records; byName leaves the type open, so the WANTED one
    // counts too.
    EXPECT_EQ(found.size(), 3u);
    // False although found already holds three records, so the result of getDuplicates cannot be
    // read like that of findServices.
    EXPECT_FALSE(SDServiceLookup::getDuplicates(list, byName("nothing"), found));
    EXPECT_TRUE(SDServiceLookup::getDuplicates(list, byAddress("radio", "fd00::5", 8081), found));
    EXPECT_EQ(SDServiceLookup::findHighestInstanceID({}, 0), 0);
    // The second argument is a lower limit: the record has instance 3, so 5 wins.
    EXPECT_EQ(SDServiceLookup::findHighestInstanceID({list.front()}, 5), 5);
    // 0xFFFF gets no special treatment and wins as the highest number, so a caller that adds one
    // to the result in 16 bits would get 0.
    EXPECT_EQ(SDServiceLookup::findHighestInstanceID(list, 0), 0xFFFF);
    ServicesContainer withHole{SDService::Ptr()};
    // A null record makes the search throw instead of being skipped; the printers below write it
    // as nullptr.
    EXPECT_THROW(SDServiceLookup::findServices(withHole, byName("x"), found), Poco::NullPointerException);
}

TEST(SdLookup, TextForms)
{
    std::ostringstream out;
    out << static_cast<SDService::Type::Type_t>(26) << " " << SDService::Type::ANNOUNCED << " "
        << SDService::State::MAIN_PHASE << " " << static_cast<SDService::State::State_t>(9);
    // Values without a name are printed in hex: 26 becomes 0x1a.
    EXPECT_EQ(out.str(), "UNKNOWN 0x1a ANNOUNCED MAIN_PHASE UNKNOWN 0x9");
    const ServicesContainer list{record("media", "fd00::5", 8080), SDService::Ptr()};
    std::ostringstream states;
    states << ServicesContainer_TypeAndStatePrinter{list};
    EXPECT_EQ(states.str(), "media: DISCOVERED - INITIAL_WAIT_PHASE\nnullptr\n");
    std::ostringstream full;
    full << ServicesContainer_Printer{list};
    // TTL 120 and INITIAL_WAIT_PHASE are the defaults of a new record, as record() sets neither.
    EXPECT_EQ(full.str(),
        "SDService[DISCOVEREDxINITIAL_WAIT_PHASE w/ TTL(120)]: WexaService[\"media\" Versions(1.0) Categories() "
        "TCP@fd00::5:8080]\nnullptr\n");
}

}  // namespace
