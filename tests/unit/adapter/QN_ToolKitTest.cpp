/*
 * Checks the interface-name reader on /proc/net/dev text, which skips two header lines and accepts
 * "wlan0:" with no space after the colon. Also checks that MAC bytes and colon-separated MAC text
 * both come out as upper-case hex without separators.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QN_ToolKit.h"

namespace {

TEST(GatewayId, InterfaceNamesAndMacText)
{
    const std::string dev = "Inter-|   Receive |  Transmit\n"
                            " face |bytes    packets\n"
                            "    lo: 1 2 3\n"
                            "  eth0: 4 5 6\n"
                            "wlan0:7 8 9\n";
    EXPECT_EQ((std::vector<std::string>{"lo", "eth0", "wlan0"}), QN_ToolKit::ParseProcNetDevNames(dev));
    const unsigned char mac[6] = {0x02, 0xfc, 0x00, 0x0a, 0xb1, 0x01};
    EXPECT_EQ("02FC000AB101", QN_ToolKit::GetMacNoSpace(mac));
    EXPECT_EQ("00124B001CD5000A", QN_ToolKit::MacToSn("00:12:4b:00:1c:d5:00:0a"));
}

} // namespace
