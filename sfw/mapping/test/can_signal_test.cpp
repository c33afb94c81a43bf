#include "sfw/mapping/CAN/Signal.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace can_signal_test {

using Wexa::Mapping::CAN::Signal;

TEST(CanSignal, PhysicalValueText)
{
    struct Case {
        Signal::ValueType_t type;
        double factor, offset;
        Poco::Dynamic::Var raw;
        std::string want;
    } cases[] = {
        {Signal::Unsigned, 0.01, 0, 1234, "12.340000"},
        {Signal::Unsigned, 1, 0, 3, "Off"}, // the special text of raw 3
        {Signal::Unsigned, 1, 0, 4, "4.000000"}, // no text for 4
        {Signal::Signed, 1, 0, -1, "Invalid"},
        {Signal::Signed, 0.5, -10, -3, "-11.500000"},
        {Signal::IEEE_Float64, 1, 0, 3.0, "3.000000"}, // special texts are for integer signals only
        {Signal::Unsigned, 1, 2000, 21, "2021.000000"},
        {Signal::IEEE_Float64, 1, 0, 1e20, "100000000000000000000.000000"},
    };
    for (const Case& c : cases) {
        Signal signal(7, c.type, c.factor, c.offset);
        signal.addSpecialValue(3, "Off");
        signal.addSpecialValue(-1, "Invalid");
        EXPECT_EQ("NO VALUE", signal.getPhysicalValue());
        signal.setRawValue(c.raw);
        signal.setHasValue(true);
        EXPECT_EQ(c.want, signal.getPhysicalValue()) << c.raw.convert<std::string>();
    }
}

TEST(CanSignal, SpecialTextsStayFirstComeAndEmptyValuesThrow)
{
    Signal signal(1, Signal::Unsigned, 1, 0);
    EXPECT_TRUE(signal.addSpecialValue(2, "two"));
    EXPECT_FALSE(signal.addSpecialValue(2, "zwei"));
    signal.setRawValue(2);
    signal.setHasValue(true);
    EXPECT_EQ("two", signal.getPhysicalValue());

    signal.setRawValue(Poco::Dynamic::Var());
    EXPECT_THROW(signal.getPhysicalValue(), Poco::Exception);
}

struct ValidityListener {
    void onValid(const void*, int& key) { keys.push_back(key); }
    std::vector<int> keys;
};

TEST(CanSignal, BecomesValidOnceWhenItGainsAValue)
{
    Signal signal(42, Signal::Unsigned, 1, 0);
    ValidityListener listener;
    signal.becomeValid += Poco::delegate(&listener, &ValidityListener::onValid);
    signal.setHasValue(true);
    signal.setHasValue(true);
    signal.setHasValue(false);
    signal.setHasValue(true);
    signal.becomeValid -= Poco::delegate(&listener, &ValidityListener::onValid);
    EXPECT_EQ((std::vector<int>{42, 42}), listener.keys);
}

} // namespace can_signal_test
} // namespace
