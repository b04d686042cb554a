/*
 * A parameterized test that sends malformed message bodies to an online gateway on raw topics. It
 * then sends one well-formed set and waits for its answer. Because messages are handled in order,
 * that answer shows each malformed body was already handled. The test expects the body to be
 * dropped with a log line, no reply on the other watched topics, and no core callback other than
 * the one good set.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CloudTestSupport.h"

namespace {

struct HostileCase {
    const char* name;
    // "{id}" stands for the gateway's device id.
    const char* topic;
    const char* payload;
};

// Makes gtest print a case by its name instead of its fields.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string WithId(std::string text, int device_id)
{
    // Only the first "{id}" is replaced, and topics without it, such as "$2", pass through
    // unchanged. For example, "$7/{id}" with device id 300001 becomes "$7/300001".
    size_t at = text.find("{id}");
    if (at != std::string::npos) {
        text.replace(at, 4, std::to_string(device_id));
    }
    return text;
}

class HostileBodyTest : public OnlineGatewayTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBodyTest, ShortBodyIsDroppedAndLoggedAndTheClientGoesOn)
{
    // The fixture's setup already left online records, so the test compares against the count
    // taken before sending rather than against zero.
    size_t onlines_before = 0;
    {
        std::lock_guard<std::mutex> guard(core_.Lock());
        onlines_before = core_.onlines.size();
    }
    // Only messages after this sequence number are counted below, so traffic from setup is
    // ignored.
    int since = standin_->LastSeq();
    SendRaw(WithId(GetParam().topic, device_id_), GetParam().payload);

    // Messages are handled in order: once a good set is answered, the
    // hostile one before it was dealt with.
    Json::Value set;
    set["device_id"] = device_id_;
    Json::Value point;
    point["index"] = 1;
    point["type"] = 1;
    point["value"] = true;
    set["datapoints"].append(point);
    Json::Value answer = Call("send_set", set);
    ASSERT_TRUE(answer["answered"].asBool());

    EXPECT_TRUE(CapturedLog::AnyContains("is cut short, dropped")) << GetParam().name;
    std::string id = std::to_string(device_id_);
    // Exactly one message on this topic is expected, and the other topics below should have none
    // after since.
    EXPECT_EQ(1u, Received("$8/" + id, since).size());
    for (const std::string& topic : {std::string("$a/result"), "$x/" + id, "$m/" + id, std::string("$i")}) {
        EXPECT_EQ(0u, Received(topic, since).size()) << topic;
    }
    std::lock_guard<std::mutex> guard(core_.Lock());
    // One set, the good one: the malformed set bodies must not reach the core.
    EXPECT_EQ(1u, core_.sets.size());
    EXPECT_EQ(onlines_before, core_.onlines.size());
    EXPECT_TRUE(core_.activations.empty());
    EXPECT_TRUE(core_.reads.empty());
    EXPECT_TRUE(core_.probes.empty());
    EXPECT_TRUE(core_.ticketEvents.empty());
    EXPECT_TRUE(core_.issuedTickets.empty());
    EXPECT_TRUE(core_.sysEvents.empty());
    EXPECT_TRUE(core_.unknowns.empty());
}

// Adjacent string literals in a payload join into one string; the split is only there to make the
// parts readable.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HostileBodyTest,
    ::testing::Values(HostileCase{"EnvelopeOfThreeBytes", "$7/{id}", "000700"},
                      HostileCase{"EnvelopeAnnouncesMoreThanSent", "$7/{id}", "0007000a002a60"},
                      HostileCase{"ActivationMacLongerThanBody", "$2", "000200030006a1"},
                      HostileCase{"ActivationKeyCut", "$2", "0002000c" "0001a1" "00" "00000005" "00106162"},
                      HostileCase{"ActivationResultMissing", "$2", "00020003" "0001a1"},
                      HostileCase{"OnlineResultEmpty", "$4/{id}", "00040000"},
                      HostileCase{"SetWithoutFlag", "$7/{id}", "00070002002a"},
                      HostileCase{"SetOfOneByte", "$7/{id}", "0007000100"},
                      HostileCase{"ReadOfOneByte", "$9/{id}", "0009000100"},
                      HostileCase{"ProbeEmpty", "$w/{id}", "00200000"},
                      HostileCase{"TicketRequestOfOneByte", "$l/{id}", "0015000100"},
                      HostileCase{"VerificationOfNineBytes", "$h/{id}", "00110009" "002a" "00000001" "009896"},
                      HostileCase{"EventDataBeyondBody", "$e", "000e0006" "00050005" "8000"},
                      HostileCase{"EventHeaderCut", "$e", "000e0003" "000500"}));

} // namespace
