// The REST instance file: keys, defaults, the faults it refuses and the
// store it fills.

#include "configuration_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "nx/testing/temp_dir.h"

namespace ara::rest::config {
namespace {

using namespace std::chrono_literals;

// Gathers the records in the order ReadText hands them over, copying each because the callback
// gets only a const reference. An exception from the loader passes straight through, and the
// records gathered before it are lost with the local vector.
std::vector<Configuration> read(const std::string& text)
{
    std::vector<Configuration> result;
    ConfigurationLoader::ReadText(text, [&](const Configuration& c) { result.push_back(c); });
    return result;
}

// Turns only ConfigurationException into text; another type would escape and fail the calling
// test. The words for success begin none of the expected messages, so a text that is wrongly
// accepted shows up as a mismatch.
std::string error_of(const std::string& text)
{
    try {
        read(text);
    } catch (const ConfigurationException& e) {
        return e.what();
    }
    return "no error";
}

// One instance with one binding on 127.0.0.1:8080 plus `extra` members,
// and `binding` members in its binding.
std::string entry(const std::string& extra = "", const std::string& binding = "")
{
    // Both arguments are pasted behind a finished member, so each has to bring its own leading
    // comma. With extra set to ,"keepalive":"yes" the text ends in
    // "port":8080}],"keepalive":"yes"}]; binding members land right after 8080, inside the inner
    // braces.
    return R"([{"id":"s","bindings":[{"host":"127.0.0.1","port":8080)" + binding + "}]" + extra + "}]";
}

// A key that was skipped would show as its default: compression_min_length would read 1400 instead
// of 10, caching true instead of false. Neighbouring numeric keys get different numbers, so two
// swapped fields show as well.
TEST(Rest_configuration_loader, every_key_reaches_its_field)
{
    // The second binding gives no port, which is accepted next to use_dynamic_port. The last key
    // has no field to go to and must be passed over without an error.
    const auto list = read(R"([{
        "id": "srv",
        "bindings": [
            {"host": "::1", "port": 443, "crypto_policy": "mandatory", "ca_certificate_path": "/ca",
             "certificate": {"certificate_filename": "c.pem", "private_key_filename": "k.pem", "passphrase": "pw"}},
            {"host": "0.0.0.0", "use_dynamic_port": true, "dynamic_port_min": 50010, "dynamic_port_max": 50000,
             "crypto_policy": "optional"}
        ],
        "default_headers": {"X-B": "2", "X-A": "1"},
        "compression": "gzip", "compression_min_length": 10, "caching": false,
        "min_event_interval": 7, "min_event_update_limit": 8, "max_client_subscriptions": 9,
        "max_total_subscriptions": 10, "ws_connection_limit": 11, "ws_connection_limit_error_code": 4001,
        "ws_connection_limit_error_message": "full", "connection_timeout": 3, "ping_pong_timeout": 4,
        "tcp_ip_delay": "off", "max_buffer_size": 1100, "tcp_chunk_size": 200, "max_websocket_buffer_size": 1300,
        "websocket_frame_size": 400, "proxy_address": "http://proxy:3128/",
        "max_incoming_websocket_frame_size": 500, "max_outgoing_websocket_frame_size": 600,
        "max_chunk_size": 700, "keepalive": true, "keepalive_timeout": 5, "keepalive_max": 12,
        "event_loop_interval": 13, "property_filters_enabled": false, "max_connections": 14, "unknown_key": [1, 2]
    }])");
    ASSERT_EQ(1u, list.size());
    const Configuration& c = list[0];
    EXPECT_EQ("srv", c.GetId());
    ASSERT_EQ(2u, c.GetBindings().size());
    const Binding& tls = c.GetBindings()[0];
    EXPECT_EQ("::1", tls.GetHost());
    EXPECT_EQ(443, tls.GetPort());
    EXPECT_FALSE(tls.IsDynamicPort());
    EXPECT_EQ(CryptoPolicy::kMandatory, tls.GetCryptoPolicy());
    EXPECT_EQ("/ca", tls.GetCACertificatePath());
    EXPECT_EQ("c.pem", tls.GetCertificateData().GetCertificateFilename());
    EXPECT_EQ("k.pem", tls.GetCertificateData().GetPrivateKeyFilename());
    EXPECT_EQ("pw", tls.GetCertificateData().GetPrivateKeyPassphrase());
    const Binding& dynamic = c.GetBindings()[1];
    EXPECT_TRUE(dynamic.IsDynamicPort());
    // A reversed range is kept as written; the endpoint orders it.
    EXPECT_EQ(Binding::PortRange(50010, 50000), dynamic.GetDynamicPortRange());
    EXPECT_EQ(CryptoPolicy::kOptional, dynamic.GetCryptoPolicy());
    // Copied into a plain vector so that both sides of the comparison have the same type. The
    // fields come out as X-A before X-B although the text lists X-B first.
    const std::vector<Configuration::HeaderField> headers(c.GetDefaultHeaders().begin(),
                                                          c.GetDefaultHeaders().end());
    EXPECT_EQ((std::vector<Configuration::HeaderField>{{"X-A", "1"}, {"X-B", "2"}}), headers);
    EXPECT_EQ(CompressionMode::kGzip, c.GetCompressionMode());
    EXPECT_EQ(10u, c.GetCompressionLimit());
    EXPECT_FALSE(c.IsCaching());
    EXPECT_EQ(7u, c.GetMinEventInterval());
    EXPECT_EQ(8u, c.GetMinEventUpdateLimit());
    EXPECT_EQ(9u, c.GetMaxClientSubscriptions());
    EXPECT_EQ(10u, c.GetMaxTotalSubscriptions());
    EXPECT_EQ(11u, c.GetWebsocketConnectionLimit());
    EXPECT_EQ(4001u, c.GetWebsocketConnectionLimitErrorCode());
    EXPECT_EQ("full", c.GetWebsocketConnectionLimitErrorMessage());
    // Timeouts are written in the file as plain numbers of seconds, so connection_timeout 3 has to
    // arrive as 3s.
    EXPECT_EQ(3s, c.GetTimeout());
    EXPECT_EQ(4s, c.GetPingPongTimeout());
    EXPECT_EQ(TcpIpDelay::kOff, c.GetTcpIpDelay());
    EXPECT_EQ(1100u, c.GetMaxBufferSize());
    EXPECT_EQ(200u, c.GetTcpChunkSize());
    EXPECT_EQ(1300u, c.GetMaxWebsocketBufferSize());
    // websocket_frame_size has a field of its own, apart from the incoming and outgoing limits;
    // the values 400, 500 and 600 keep the three distinguishable.
    EXPECT_EQ(400u, c.GetMaxFrameSize());
    EXPECT_EQ("proxy", c.GetProxyAddress().GetHost());
    EXPECT_EQ(3128, c.GetProxyAddress().GetPort());
    EXPECT_EQ(500u, c.GetMaxWsIncomingFrameSize());
    EXPECT_EQ(600u, c.GetMaxWsOutgoingFrameSize());
    EXPECT_EQ(700u, c.GetMaxChunkSize());
    EXPECT_TRUE(c.IsKeepAlive());
    EXPECT_EQ(5s, c.GetKeepAliveTimeout());
    EXPECT_EQ(12u, c.GetKeepAliveMax());
    EXPECT_EQ(13u, c.GetEventLoopInterval());
    EXPECT_FALSE(c.IsPropertyFiltersEnabled());
    EXPECT_EQ(14u, c.GetMaxConnections());
}

// An absent key must leave its field alone rather than set it to zero or false: without
// connection_timeout the timeout stays at 10s.
TEST(Rest_configuration_loader, a_minimal_entry_keeps_the_defaults)
{
    const auto list = read(entry());
    ASSERT_EQ(1u, list.size());
    const Configuration& c = list[0];
    EXPECT_EQ(CompressionMode::kGzip | CompressionMode::kDeflate, c.GetCompressionMode());
    EXPECT_EQ(10s, c.GetTimeout());
    EXPECT_FALSE(c.IsKeepAlive());
    EXPECT_EQ(0u, c.GetKeepAliveMax());
    EXPECT_TRUE(c.GetDefaultHeaders().empty());
    ASSERT_EQ(1u, c.GetBindings().size());
    EXPECT_EQ(CryptoPolicy::kOff, c.GetBindings()[0].GetCryptoPolicy());
    // A range is present even though this binding has a fixed port, so IsDynamicPort, not the
    // range, tells the two kinds apart.
    EXPECT_EQ(Binding::PortRange(49152, 65535), c.GetBindings()[0].GetDynamicPortRange());
}

// An unknown word for compression or tcp_ip_delay leaves the default in place, whereas an unknown
// crypto_policy is refused in faults_are_named. Matching is case-sensitive: "GZIP" is not "gzip",
// so both compression modes stay on. Only the word is treated leniently; a compression that is a
// number is still a fault.
TEST(Rest_configuration_loader, lenient_texts_fall_back)
{
    struct Case {
        std::string extra;
        CompressionMode compression;
        TcpIpDelay delay;
    };
    const Case cases[] = {
        {R"(,"compression":"GZIP")", CompressionMode::kGzip | CompressionMode::kDeflate, TcpIpDelay::kDefault},
        {R"(,"compression":"none")", CompressionMode::kNone, TcpIpDelay::kDefault},
        {R"(,"compression":"deflate","tcp_ip_delay":"on")", CompressionMode::kDeflate, TcpIpDelay::kOn},
        {R"(,"tcp_ip_delay":"sometimes")", CompressionMode::kGzip | CompressionMode::kDeflate, TcpIpDelay::kDefault},
    };
    for (const Case& c : cases) {
        const auto list = read(entry(c.extra));
        ASSERT_EQ(1u, list.size()) << c.extra;
        EXPECT_EQ(c.compression, list[0].GetCompressionMode()) << c.extra;
        EXPECT_EQ(c.delay, list[0].GetTcpIpDelay()) << c.extra;
    }
    // Not dynamic: the range is not read, even when it is nonsense.
    const auto list = read(entry("", R"(,"use_dynamic_port":false,"dynamic_port_min":"x")"));
    EXPECT_FALSE(list[0].GetBindings()[0].IsDynamicPort());
}

// A message leads the reader to the fault: the id once it is known, then the binding's index
// counted from 0, then the key. These faults come from reading alone, since Validate is not called
// here; port 0 is therefore inside the accepted range at this stage.
TEST(Rest_configuration_loader, faults_are_named)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Each numeric key is held to the range of its own field: 65536 is one too many for
    // ws_connection_limit_error_code, 4294967296 one too many for min_event_interval. Numbers are
    // quoted as written, such as 80.5, while a value of another type is named by its type. Null
    // entries have messages of their own, so [null] and [1] differ.
    const Case cases[] = {
        {"[", "Configuration file parsing failed, details: "},
        {"[] []", "Configuration file parsing failed, details: "},
        {R"({"id":"s","bindings":[]})", "Configuration file is invalid, root element must be an array"},
        {"[]", "Configuration file does not contain any configurations"},
        {"[null]", "Configuration cannot be empty"},
        {"[1]", "Configuration entry must be an object"},
        {R"([{"bindings":[]}])", "Configuration entry: 'id' is missing"},
        {R"([{"id":5,"bindings":[]}])", "Configuration entry: 'id' must be a string"},
        {R"([{"id":"s"}])", "Configuration 's': 'bindings' is missing"},
        {R"([{"id":"s","bindings":{}}])", "Configuration 's': 'bindings' must be an array"},
        {R"([{"id":"s","bindings":[null]}])", "Binding cannot be empty"},
        {R"([{"id":"s","bindings":[{"port":1}]}])", "Configuration 's' binding 0: 'host' is missing"},
        {entry("", R"(,"crypto_policy":"Mandatory")"),
         "Configuration 's' binding 0: 'crypto_policy' must be \"mandatory\", \"optional\" or \"off\", not "
         "\"Mandatory\""},
        {entry("", R"(,"crypto_policy":1)"), "Configuration 's' binding 0: 'crypto_policy' must be a string"},
        {R"([{"id":"s","bindings":[{"host":"h","port":70000}]}])",
         "Configuration 's' binding 0: 'port' must be a whole number from 0 to 65535, not 70000"},
        {R"([{"id":"s","bindings":[{"host":"h","port":-1}]}])",
         "Configuration 's' binding 0: 'port' must be a whole number from 0 to 65535, not -1"},
        {R"([{"id":"s","bindings":[{"host":"h","port":80.5}]}])",
         "Configuration 's' binding 0: 'port' must be a whole number from 0 to 65535, not 80.5"},
        {R"([{"id":"s","bindings":[{"host":"h","port":"80"}]}])",
         "Configuration 's' binding 0: 'port' must be a whole number from 0 to 65535, not string"},
        {entry("", R"(,"use_dynamic_port":true)"), "Configuration 's' binding 0: 'dynamic_port_min' is missing"},
        {entry("", R"(,"use_dynamic_port":1)"), "Configuration 's' binding 0: 'use_dynamic_port' must be true or false"},
        {entry("", R"(,"certificate":null)"), "CertificateData cannot be empty"},
        {entry("", R"(,"certificate":{"certificate_filename":"c"})"),
         "Configuration 's' binding 0 certificate: 'private_key_filename' is missing"},
        {entry(R"(,"ws_connection_limit":-1)"),
         "Configuration 's': 'ws_connection_limit' must be a whole number from 0 to 18446744073709551615, not -1"},
        {entry(R"(,"ws_connection_limit_error_code":65536)"),
         "Configuration 's': 'ws_connection_limit_error_code' must be a whole number from 0 to 65535, not 65536"},
        {entry(R"(,"min_event_interval":4294967296)"),
         "Configuration 's': 'min_event_interval' must be a whole number from 0 to 4294967295, not 4294967296"},
        {entry(R"(,"keepalive":"yes")"), "Configuration 's': 'keepalive' must be true or false"},
        {entry(R"(,"default_headers":{"X":1})"), "Configuration 's': 'default_headers.X' must be a string"},
        {entry(R"(,"default_headers":[])"), "Configuration 's': 'default_headers' must be an object of strings"},
        {entry(R"(,"compression":3)"), "Configuration 's': 'compression' must be a string"},
        {entry(R"(,"proxy_address":"http://[::1")"), "Configuration 's': 'proxy_address' is no URI: "},
    };
    for (const Case& c : cases) {
        const std::string message = error_of(c.text);
        // Only the beginning is compared, because parse and URI faults append details after the
        // colon. The input is printed as the loop goes on after a failure and one run may report
        // several cases.
        EXPECT_TRUE(message.starts_with(c.message)) << c.text << "\n  gave: " << message;
    }
}

// Reading and Validate share one try block, so the test holds whichever of the two refuses the
// value. Unlike in faults_are_named the whole message is compared, including the offending number
// at its end.
TEST(Rest_configuration_loader, sizes_that_cannot_work_are_named)
{
    struct Case {
        std::string extra;
        std::string message;
    };
    // With max_buffer_size 1023 the default tcp_chunk_size of 65536 is larger than the buffer too,
    // yet the minimum is the fault that must be named. The last case meets both minimums and
    // breaks just the relation, 4097 against 4096.
    const Case cases[] = {
        {R"(,"tcp_chunk_size":0)", "Configuration 's': 'tcp_chunk_size' must be at least 1, not 0"},
        {R"(,"max_buffer_size":0)", "Configuration 's': 'max_buffer_size' must be at least 1024, not 0"},
        {R"(,"max_buffer_size":1023)", "Configuration 's': 'max_buffer_size' must be at least 1024, not 1023"},
        {R"(,"max_websocket_buffer_size":0)",
         "Configuration 's': 'max_websocket_buffer_size' must be at least 1024, not 0"},
        {R"(,"max_outgoing_websocket_frame_size":0)",
         "Configuration 's': 'max_outgoing_websocket_frame_size' must be at least 1, not 0"},
        {R"(,"max_chunk_size":0)", "Configuration 's': 'max_chunk_size' must be at least 1, not 0"},
        {R"(,"max_buffer_size":4096,"tcp_chunk_size":4097)",
         "Configuration 's': 'tcp_chunk_size' must not exceed 'max_buffer_size' (4096), not 4097"},
    };
    for (const Case& c : cases) {
        std::string message = "no error";
        try {
            for (const Configuration& configuration : read(entry(c.extra))) {
                configuration.Validate();
            }
        } catch (const ConfigurationException& e) {
            message = e.what();
        }
        EXPECT_EQ(c.message, message) << c.extra;
    }
    // The least workable values pass.
    for (const Configuration& configuration :
         read(entry(R"(,"max_buffer_size":1024,"max_websocket_buffer_size":1024,"tcp_chunk_size":1024,)"
                    R"("max_outgoing_websocket_frame_size":1,"max_chunk_size":1)"))) {
        // Here tcp_chunk_size equals max_buffer_size, 1024 each, so the upper limit is inclusive.
        EXPECT_NO_THROW(configuration.Validate());
    }
}

// Configure has three outcomes: false when there is no file to read, true when the entries were
// stored, and an exception when the content is refused. The store outlives this test, hence ids
// that start with loader_.
TEST(Rest_configuration_loader, the_store_reads_files)
{
    auto& store = ConfigurationManagerType<Configuration>::Instance();
    EXPECT_FALSE(store.Configure(""));
    const nx::testing::Temp_dir dir("restcfg_");
    EXPECT_FALSE(store.Configure(dir.file("missing.json")));

    // The second entry of the same id replaces the first whole; the third
    // is invalid and ends the load after the first two were stored.
    const std::string file = dir.write("a.json", R"([
        {"id":"loader_a","bindings":[{"host":"127.0.0.1","port":1}],"keepalive":true},
        {"id":"loader_a","bindings":[{"host":"127.0.0.2","port":2}]},
        {"id":"loader_b","bindings":[{"host":"127.0.0.1","port":0}]}
    ])");
    try {
        // Port 0 passes the loader's range check of 0 to 65535 and is refused by Validate inside
        // Add. Add runs in the loader's callback, so the exception travels out through ReadFile
        // and Configure.
        store.Configure(file);
        // ADD_FAILURE lets the test go on, so the checks of the stored entries below still run.
        ADD_FAILURE() << "an entry with port 0 was stored";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ("Binding has been configured to an invalid port", e.what());
    }
    const Configuration a = store.Get("loader_a");
    EXPECT_EQ("127.0.0.2", a.GetBindings().at(0).GetHost());
    // The second entry does not mention keepalive. False is its default, which shows that the true
    // of the first entry was not merged in.
    EXPECT_FALSE(a.IsKeepAlive());
    EXPECT_THROW(store.Get("loader_b"), ConfigurationException);

    // An entry without bindings is stored; the server refuses it later.
    EXPECT_TRUE(store.Configure(dir.write("b.json", R"([{"id":"loader_c","bindings":[]}])")));
    EXPECT_TRUE(store.Get("loader_c").GetBindings().empty());
    // Loading another file adds to the store; entries from earlier files stay.
    EXPECT_EQ("127.0.0.2", store.Get("loader_a").GetBindings().at(0).GetHost());

    // A folder is no file to read.
    EXPECT_FALSE(store.Configure(dir.path()));
}

} // namespace
} // namespace ara::rest::config
