/*
 * Pins the exact bytes of requests and responses, then checks that they read back and that
 * malformed texts are refused. Further cases cover the texts and type numbers of identifiers and
 * services, and the conversion of the entry point's plain records into those objects. Expected
 * texts are written out as literals, because a round trip alone would not notice a change made to
 * writer and reader together. Small helpers build the inputs, and no state is shared between the
 * cases.
 */
#include "request_archive.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "entry_records.h"

namespace nx::iam {
namespace {

using identifier::Identifier_posix;
using identifier::Identifier_tcpip;
using identifier::IdentifierT;
using service::Operation;
using service::Service_someip;
using service::ServiceT;

// Tries IPv4 first and falls back to IPv6; a literal that is neither fails the running test
// through the EXPECT. The result is held by its base class, so the calls on it go through the
// virtual interface.
std::unique_ptr<identifier::Identifier> tcpip(const char* address, std::uint16_t port)
{
    Identifier_tcpip payload;
    payload.port = port;
    if (::inet_pton(AF_INET, address, payload.address.v4) == 1) {
        payload.address.version = identifier::Ip_address::Version::v4;
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, address, payload.address.v6), 1);
        payload.address.version = identifier::Ip_address::Version::v6;
    }
    return std::make_unique<IdentifierT<Identifier_tcpip>>(payload);
}

ServiceT<Service_someip> someip(Operation operation, std::uint32_t resource, std::uint16_t operation_id)
{
    return ServiceT<Service_someip>(Service_someip{operation, resource, operation_id});
}

// In the expected texts, 22 is the length of "serialization::archive" and 18 is the archive
// version that the linked Boost writes. A Boost build with another archive version fails this case
// although the fields are unchanged.
TEST(Request_archive, golden_request_bytes)
{
    const IdentifierT<Identifier_posix> posix(Identifier_posix{812, 1000, 1000});
    EXPECT_EQ(make_request_text(posix, someip(Operation::call_method, 4660, 1)),
              "POSIX22 serialization::archive 18 0 0 0 0 0 0 812 1000 1000 0 0 2 4660 1");
    // The ends of the ranges: a negative pid keeps its sign, while 4294967295, the largest 32-bit
    // value, must not turn into -1.
    const IdentifierT<Identifier_posix> negative(Identifier_posix{-1, 0, 4294967295u});
    EXPECT_EQ(make_request_text(negative, someip(Operation::provide_service, 4294967295u, 0)),
              "POSIX22 serialization::archive 18 0 0 0 0 0 0 -1 0 4294967295 0 0 0 4294967295 0");
    // The 3 before "::1" is the length of the address text. Operation id 32769 lies above the
    // signed 16-bit range and would come out negative if it passed through a signed short.
    EXPECT_EQ(make_request_text(*tcpip("::1", 30501), someip(Operation::subscribe_event, 7, 32769)),
              "TCPIP22 serialization::archive 18 0 0 0 0 0 0 30501 3 ::1 0 0 3 7 32769");
    EXPECT_EQ(make_request_text(*tcpip("192.0.2.10", 30501), someip(Operation::use_service, 4660, 0)),
              "TCPIP22 serialization::archive 18 0 0 0 0 0 0 30501 10 192.0.2.10 0 0 1 4660 0");
}

TEST(Request_archive, requests_read_back)
{
    // 65535 is the largest port and the largest operation id, so a narrower or signed step on the
    // way would show.
    const auto text = make_request_text(*tcpip("2001:db8::17", 65535), someip(Operation::call_method, 9, 65535));
    const auto parsed = parse_request_text(text);
    EXPECT_FALSE(parsed.posix);
    EXPECT_EQ(parsed.tcpip_identity.port, 65535);
    EXPECT_EQ(parsed.tcpip_identity.address.to_string(), "2001:db8::17");
    EXPECT_EQ(parsed.service.operation, Operation::call_method);
    EXPECT_EQ(parsed.service.resource_id, 9u);
    EXPECT_EQ(parsed.service.operation_id, 65535);
    // The length 4 fits "nope", so the archive itself reads well and it is the address conversion
    // that throws. In the next text the length is 4000000000 with only a few characters left.
    EXPECT_THROW(parse_request_text("TCPIP22 serialization::archive 18 0 0 0 0 0 0 1 4 nope 0 0 1 1 1"),
                 std::exception);
    EXPECT_THROW(parse_request_text("TCPIP22 serialization::archive 18 0 0 0 0 0 0 1 4000000000 ::1 0 0 1 1 1"),
                 std::exception);
    EXPECT_THROW(parse_request_text("HELLO22 serialization::archive 18"), std::exception);
    // A declared string length beyond the text, wherever the header's flags
    // put it and however its digits run on into the next token (a signed
    // count reads as the largest one), is refused before the reader
    // allocates: the process's peak memory stays where it was.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // The literals with \xcd\xdf are split in two because a hex escape takes in every hex digit
    // that follows it, so the 0 would otherwise become part of the escape. In the last two texts
    // the port is 1 and the token after it is the string length.
    for (const char* huge : {"TCPIP22 serialization::archive 9 1 0 0 0 0 0 300 0 3050015001 1::1 x0 69",
                             "TCPIP22 serialization::archive 9 1 0 0 0 0 0 300 0 3050015001!1::1 \xcd\xdf" "0 69",
                             // A flag's digits run on into the next number: the token is no number of its own.
                             "TCPIP22 serialization::archive 9 1 0 0 0-0 0 300 0 3050015001!1::1 \xcd\xdf" "0 69",
                             "TCPIP22 serialization::archive 18 0 0 0 0 0 0 1 -1 ::1 0 0 1 1 1",
                             "TCPIP22 serialization::archive 18 0 0 0 0 0 0 1 +4294967295 ::1 0 0 1 1 1"}) {
        // Narrower than the std::exception expected above: std::bad_alloc and std::length_error
        // are no runtime_error, so an attempted huge allocation that fails does not pass as a
        // refusal.
        EXPECT_THROW(parse_request_text(huge), std::runtime_error) << huge;
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark in kilobytes on Linux, so memory that was used and released
    // again still shows. The limit is 102400 kB, far below the gigabytes that the declared lengths
    // ask for.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100L * 1024) << "kB more at the peak";
}

TEST(Request_archive, responses)
{
    EXPECT_EQ(make_response_text(1), "22 serialization::archive 18 0 0 1");
    EXPECT_EQ(parse_response_text("22 serialization::archive 18 0 0 1"), 1);
    EXPECT_EQ(parse_response_text("22 serialization::archive 18 0 0 0"), 0);
    EXPECT_EQ(parse_response_text("22 serialization::archive 18 0 0 2"), 2);
    // An older writer's archive is read as well.
    EXPECT_EQ(parse_response_text("22 serialization::archive 17 0 0 1"), 1);
    // The texts ending in 300 and -1 are well-formed archives and fail only at the range check in
    // Check_response. Others end too early or lack the archive header.
    for (const char* bad : {"", "22 serialization::archive 18", "22 serialization::archive 18 0 0",
                            "not an archive", "22 serialization::archive 18 0 0 300",
                            "22 serialization::archive 18 0 0 -1"}) {
        EXPECT_THROW(parse_response_text(bad), std::exception) << bad;
    }
}

TEST(Identifiers, texts_and_types)
{
    const IdentifierT<Identifier_posix> posix(Identifier_posix{812, 1000, 1000});
    EXPECT_EQ(posix.to_string(), "identifier_posix_812_1000_1000");
    EXPECT_EQ(posix.get_type(), 1);
    EXPECT_EQ(IdentifierT<Identifier_posix>(Identifier_posix{-1, 2, 3}).to_string(), "identifier_posix_-1_2_3");
    EXPECT_EQ(tcpip("192.0.2.10", 30501)->to_string(), "identifier_tcpip_192.0.2.10_30501");
    // The fully written address comes back in its compressed form, so different spellings of one
    // address give the same identifier text.
    EXPECT_EQ(tcpip("2001:0db8:0000:0000:0000:0000:0000:0001", 1)->to_string(), "identifier_tcpip_2001:db8::1_1");
    EXPECT_EQ(tcpip("::1", 1)->get_type(), 0);
    EXPECT_EQ(someip(Operation::call_method, 4660, 1).to_string("_"), "service_someip_4660_1_call_method");
    EXPECT_EQ(someip(Operation::call_method, 4660, 1).get_type(), 0);
    EXPECT_EQ(someip(Operation::subscribe_event, 1, 2).get_operation(), Operation::subscribe_event);
    // 7 is outside the enumeration and has an empty name, so the text ends with the separator.
    EXPECT_EQ(someip(static_cast<Operation>(7), 1, 2).to_string("/"), "service_someip/1/2/");
}

Check_policy_identity posix_record(std::uint32_t pid, std::uint32_t uid, std::uint32_t gid)
{
    Check_policy_identity record{};
    record.kind = Check_policy_identity::kind_posix;
    record.posix = {pid, uid, gid};
    return record;
}

TEST(Entry_records, identities)
{
    EXPECT_EQ(to_identifier(posix_record(812, 1000, 1000))->to_string(), "identifier_posix_812_1000_1000");

    Check_policy_identity v4{};
    v4.kind = Check_policy_identity::kind_tcp_ip;
    v4.tcp_ip.ip_version = 4;
    v4.tcp_ip.address = {192, 0, 2, 10};
    v4.tcp_ip.port = 30501;
    EXPECT_EQ(to_identifier(v4)->to_string(), "identifier_tcpip_192.0.2.10_30501");

    // The address sits at an odd offset of the record.
    alignas(8) unsigned char raw[sizeof(Check_policy_identity)] = {};
    // Byte 0 is the kind, byte 4 the IP version, bytes 5 to 20 the address and bytes 22 and 23 the
    // port in the machine's own byte order. Filling raw bytes instead of members pins this layout:
    // a field that moved would change the resulting text.
    raw[0] = 1;
    raw[4] = 6;
    const unsigned char address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    std::memcpy(raw + 5, address, 16);
    const std::uint16_t port = 443;
    std::memcpy(raw + 22, &port, 2);
    Check_policy_identity v6;
    std::memcpy(&v6, raw, sizeof v6);
    EXPECT_EQ(to_identifier(v6)->to_string(), "identifier_tcpip_2001:db8::42_443");
}

TEST(Entry_records, rejections)
{
    struct Case {
        std::uint8_t identity_kind;
        std::uint8_t ip_version;
        std::uint8_t service_kind;
        std::uint8_t operation;
        const char* message;
    };
    // The first case is wrong in its identity kind, service kind and operation at once, and the
    // identity's message must win because to_identifier runs first. The last two need an accepted
    // identity so that to_service is reached. Operation 4 is one past subscribe_event, the highest
    // valid value.
    for (const Case& c : {Case{2, 4, 1, 9, "Not recognized identity type"}, Case{1, 5, 0, 0, "Not recognized IP type"},
                          Case{0, 0, 1, 0, "Given input parameters are invalid"},
                          Case{0, 0, 0, 4, "Cannot convert service operation."}}) {
        Check_policy_identity identity{};
        identity.kind = c.identity_kind;
        identity.tcp_ip.ip_version = c.ip_version;
        Check_policy_service service{};
        service.kind = c.service_kind;
        service.operation = c.operation;
        try {
            to_identifier(identity);
            to_service(service);
            // Reached only when both conversions returned without throwing.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace nx::iam
