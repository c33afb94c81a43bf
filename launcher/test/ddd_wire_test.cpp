// The bytes of the logging switch's query, as the outside diagnostic data
// distribution service sends and reads them. The fake provider shares the
// launcher's binding, so only fixed bytes show that both follow the service.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization.h"
#include "qzg/services/diagnosticdatadistribution/DiagnosticDataDistribution.h"

namespace {

namespace ddd = qzg::services::diagnosticdatadistribution;
namespace ser = oz::com::someip::serialization;
using Bytes = std::vector<std::uint8_t>;
using Output = ddd::DiagnosticDataDistribution::getDiagnosticDataValues::Output;

constexpr ser::Serialization_properties properties{};

Output decode(const Bytes& reply)
{
    oz::com::Read_buffer<Bytes> in(std::span<const std::uint8_t>(reply.data(), reply.size()));
    Output output;
    ser::deserialize_members(in, output, properties);
    return output;
}

// Structure length, status, count, timestamp, hash, the byte sequence, result.
Bytes reply(std::uint8_t structure_length, std::uint8_t flag, std::uint8_t result)
{
    return {0, 0, 0, structure_length, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5,
            0, 0, 0, 1, flag, 0, 0, 0, result};
}

TEST(Ddd_wire, the_query_for_identifier_1293)
{
    Bytes request;
    ser::serialize_arguments(request, properties, std::uint32_t{0}, ddd::DT_ListOfIds{{1293}});
    EXPECT_EQ(request, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x05, 0x0D}));
}

TEST(Ddd_wire, the_answer_is_one_structure_with_its_length_field)
{
    const auto values = decode(reply(29, 1, 3)).values;
    EXPECT_EQ(values.status, 7u);
    EXPECT_EQ(values.count, 1u);
    EXPECT_EQ(values.timestamp, 9u);
    EXPECT_EQ(values.hash, 5u);
    EXPECT_EQ(values.data, Bytes{1});
    EXPECT_EQ(values.result, 3u);

    Output output;
    output.values.data = {1};
    Bytes encoded;
    ser::serialize_members(encoded, output, properties);
    EXPECT_EQ(encoded.size(), 33u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0, 0, 0, 29}));
}

TEST(Ddd_wire, an_answer_whose_structure_length_is_too_small_is_refused)
{
    try {
        decode(reply(28, 1, 0));
        ADD_FAILURE() << "a structure length one byte short was read";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("Record length given by sender is too small"), std::string::npos)
            << error.what();
    }
}

} // namespace
