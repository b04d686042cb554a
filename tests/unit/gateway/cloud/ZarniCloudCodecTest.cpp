/*
 * Tests for the cloud codec's builders and parsers and for the envelope that frames them. An
 * envelope is a two-byte type and a two-byte length followed by the body, as the activation test
 * shows. Builders are compared byte for byte with expected layouts. Parsers are fed whole bodies
 * and then every shorter prefix. Log descriptions must hide keys and tickets while showing other
 * bytes.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XByteBuf.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudEnvelope.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies only the bytes written so far, from `BufferPtr` for `BufferLen` bytes.
Bytes Content(const XByteBuf& buf) { return Bytes(buf.BufferPtr(), buf.BufferPtr() + buf.BufferLen()); }

// Packs the body under the given type. A pack failure is recorded but the bytes are still
// returned.
Bytes Enveloped(int type, const XByteBuf& body)
{
    XByteBuf out;
    EXPECT_EQ(0, ZarniCloudEnvelope::Pack(type, body.BufferPtr(), body.BufferLen(), out));
    return Content(out);
}

TEST(CloudCodecTest, ActivationOfTheGatewayIsByteForByte)
{
    ZarniActivationRequest request;
    request.productId = "p";
    request.mac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    request.softwareVersion = 0x0203;
    request.secondVersion = 1;
    XByteBuf body;
    ASSERT_EQ(0, ZarniCloudCodec::BuildActivationRequest(request, body));
    Bytes expected = {0x00, 0x01, 0x70, 0x00, 0x06, 0xA1, 0xB2, 0xC3, 0xD4,
                      0xE5, 0xF6, 0xF0, 0x01, 0x02, 0x03, 0x01, 0x00, 0x01};
    EXPECT_EQ(expected, Content(body));
    // The envelope header is type 1 and then the body length. The body is 18 bytes, so the
    // length's high byte is 0 and its low byte is 18.
    Bytes payload = {0x00, 0x01, 0x00, static_cast<unsigned char>(expected.size())};
    payload.insert(payload.end(), expected.begin(), expected.end());
    EXPECT_EQ(payload, Enveloped(1, body));
}

// A sub-device request also carries its serial and its gateway's id. 100001 is 0x000186A1, the
// last four expected bytes.
TEST(CloudCodecTest, ActivationOfASubDeviceCarriesSerialAndGateway)
{
    ZarniActivationRequest request;
    request.productId = "p";
    request.mac = {0x01, 0x02};
    request.softwareVersion = 1;
    request.secondVersion = 1;
    request.serialNumber = "S9";
    request.gatewayDeviceId = 100001;
    XByteBuf body;
    ASSERT_EQ(0, ZarniCloudCodec::BuildActivationRequest(request, body));
    Bytes expected = {0x00, 0x01, 0x70, 0x00, 0x02, 0x01, 0x02, 0xFC, 0x01, 0x00, 0x01, 0x01,
                      0x00, 0x01, 0x00, 0x02, 'S',  '9',  0x00, 0x01, 0x86, 0xA1};
    EXPECT_EQ(expected, Content(body));
}

// One activation record: a two-byte MAC length, the MAC, and a result byte. Only a result of 0 is
// followed by the device id and the key, so a failed record carries neither.
Bytes ActivationRecord(const Bytes& mac, int result, int device_id, const std::string& key)
{
    XByteBuf out;
    out.WriteInt16(static_cast<int16_t>(mac.size()));
    out.WriteBytes(mac.data(), static_cast<int>(mac.size()));
    out.WriteByte(static_cast<uint8_t>(result));
    if (result == 0) {
        out.WriteInt32(device_id);
        out.WriteUTF(key);
    }
    return Content(out);
}

// Records are read one after another until the body ends. The failed record (result 3) has id 0,
// and a record with an empty MAC is still valid.
TEST(CloudCodecTest, ActivationResultRecordsUntilTheEnd)
{
    Bytes body = ActivationRecord({0xA1, 0xB2}, 0, 100001, "k1");
    Bytes second = ActivationRecord({0x0C}, 3, 0, "");
    Bytes third = ActivationRecord({}, 0, 7, "");
    body.insert(body.end(), second.begin(), second.end());
    body.insert(body.end(), third.begin(), third.end());

    std::vector<ZarniActivationRecord> records;
    ASSERT_EQ(0, ZarniCloudCodec::ParseActivationResult(body.data(), static_cast<int>(body.size()), records));
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ((Bytes{0xA1, 0xB2}), records[0].mac);
    EXPECT_EQ(100001, records[0].deviceId);
    EXPECT_EQ("k1", records[0].deviceKey);
    EXPECT_EQ(3, records[1].result);
    EXPECT_EQ(0, records[1].deviceId);
    EXPECT_TRUE(records[2].mac.empty());
    EXPECT_EQ(7, records[2].deviceId);
}

// The second record loses its last 2 bytes. The parse reports `ZARNI_ERR_MALFORMED` but keeps the
// complete first record, so a caller must check the return code before treating the vector as the
// whole answer.
TEST(CloudCodecTest, ActivationResultKeepsTheRecordsBeforeACutOne)
{
    Bytes body = ActivationRecord({0xA1}, 0, 5, "key");
    Bytes cut = ActivationRecord({0xB2}, 0, 6, "secret");
    body.insert(body.end(), cut.begin(), cut.end() - 2);
    std::vector<ZarniActivationRecord> records;
    EXPECT_EQ(ZARNI_ERR_MALFORMED,
              ZarniCloudCodec::ParseActivationResult(body.data(), static_cast<int>(body.size()), records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(5, records[0].deviceId);
}

// Each reader is given bodies cut at every length short of a whole one.
struct ShortBodyCase {
    const char* name;
    Bytes whole;
    std::function<int(const unsigned char*, int)> parse;
};

// gtest calls this to name the parameter in failure messages instead of dumping the
// `std::function`.
void PrintTo(const ShortBodyCase& c, std::ostream* os) { *os << c.name; }

class ShortBodyTest : public ::testing::TestWithParam<ShortBodyCase> {};

// The whole body must parse to 0 first, which proves the cuts fail only because they are short.
// Every prefix from 0 bytes to one short of the whole must give `ZARNI_ERR_MALFORMED`.
TEST_P(ShortBodyTest, EveryCutIsRefusedWithoutReadingPastTheEnd)
{
    const ShortBodyCase& c = GetParam();
    ASSERT_EQ(0, c.parse(c.whole.data(), static_cast<int>(c.whole.size())));
    for (size_t length = 0; length < c.whole.size(); ++length) {
        // A copy of exactly that length, so that a read past it is caught by
        // the address sanitizer.
        Bytes cut(c.whole.begin(), c.whole.begin() + static_cast<long>(length));
        // The empty prefix is passed as nullptr with length 0, so a reader must not touch the
        // pointer when the length is 0.
        EXPECT_EQ(ZARNI_ERR_MALFORMED, c.parse(cut.empty() ? nullptr : cut.data(), static_cast<int>(length)))
            << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ShortBodyTest,
    ::testing::Values(
        ShortBodyCase{"OnlineResult", {0x00},
                      [](const unsigned char* b, int n) {
                          int result = 0;
                          return ZarniCloudCodec::ParseOnlineResult(b, n, result);
                      }},
        ShortBodyCase{"MessageId", {0x12, 0x34},
                      [](const unsigned char* b, int n) {
                          uint16_t id = 0;
                          return ZarniCloudCodec::ParseMessageId(b, n, id);
                      }},
        ShortBodyCase{"DataPointSet", {0x12, 0x34, 0x60},
                      [](const unsigned char* b, int n) {
                          uint16_t id = 0;
                          const unsigned char* payload = nullptr;
                          int length = 0;
                          return ZarniCloudCodec::ParseDataPointSet(b, n, id, payload, length);
                      }},
        ShortBodyCase{"TicketVerify", {0, 1, 0, 0, 0, 2, 0, 0x98, 0x96, 0x81},
                      [](const unsigned char* b, int n) {
                          ZarniTicketVerifyRequest request;
                          return ZarniCloudCodec::ParseTicketVerify(b, n, request);
                      }},
        ShortBodyCase{"SysEvent", {0x00, 0x05, 0x00, 0x05, 0x80, 0x00, 0x01, 0x86, 0xA1},
                      [](const unsigned char* b, int n) {
                          ZarniCore_SysEvent event{};
                          return ZarniCloudCodec::ParseSysEvent(b, n, event);
                      }},
        ShortBodyCase{"ActivationRecord", ActivationRecord({0xA1, 0xB2}, 0, 9, "abc"),
                      [](const unsigned char* b, int n) {
                          std::vector<ZarniActivationRecord> records;
                          // The parse result for a non-empty cut is passed through unchanged.
                          int rc = ZarniCloudCodec::ParseActivationResult(b, n, records);
                          // An empty body is a whole (empty) list of records.
                          return n == 0 ? ZARNI_ERR_MALFORMED : rc;
                      }}));

// The parsed body points into the caller's payload at offset 4 and is not a copy. The trailing
// 0xCC beyond the declared 2-byte body is ignored. Any prefix under 6 bytes, the 4-byte header
// plus 2 body bytes, is refused. `Pack` refuses a 70000-byte body because the two-byte length
// cannot exceed 65535.
TEST(CloudCodecTest, EnvelopeRefusesShortPayloadsAndIgnoresBytesAfterTheBody)
{
    ZarniCloudEnvelope envelope;
    Bytes payload = {0x00, 0x07, 0x00, 0x02, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(0, envelope.Parse(payload.data(), static_cast<int>(payload.size())));
    EXPECT_EQ(7, envelope.Type());
    EXPECT_EQ(2, envelope.BodyLength());
    EXPECT_EQ(payload.data() + 4, envelope.Body());
    for (int length = 0; length < 6; ++length) {
        Bytes cut(payload.begin(), payload.begin() + length);
        EXPECT_EQ(ZARNI_ERR_MALFORMED, envelope.Parse(cut.data(), length)) << length;
    }
    Bytes too_long(70000, 0);
    XByteBuf out;
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, ZarniCloudEnvelope::Pack(7, too_long.data(), 70000, out));
}

// The type and length come from the first four bytes. `data` points at offset 4 inside the
// caller's body, so it is only valid while that body lives. The extra byte after the 10 data bytes
// is left unread.
TEST(CloudCodecTest, SysEventDataStaysInTheBody)
{
    Bytes body = {0x00, 0x04, 0x00, 0x0A, 0x07, 0xEA, 3, 14, 6, 9, 26, 53, 0x00, 0x3C, 0xEE};
    ZarniCore_SysEvent event{};
    ASSERT_EQ(0, ZarniCloudCodec::ParseSysEvent(body.data(), static_cast<int>(body.size()), event));
    EXPECT_EQ(4, event.type);
    EXPECT_EQ(10, event.length);
    EXPECT_EQ(body.data() + 4, event.data);
}

// A set result is the message id followed by the result byte. Ticket 12340005 is 0x00BC4B25,
// written after the message id and a status byte. A zero ticket gives a different status byte with
// four zero bytes. A refused verification writes 0 where 100001 (0x000186A1) would go, and still
// echoes the value and the ticket.
TEST(CloudCodecTest, AnswersAreLaidOutAsThePlatformReadsThem)
{
    XByteBuf set;
    ASSERT_EQ(0, ZarniCloudCodec::BuildDataPointSetResult(0x1234, 1, set));
    EXPECT_EQ((Bytes{0x12, 0x34, 0x01}), Content(set));

    XByteBuf read;
    ASSERT_EQ(0, ZarniCloudCodec::BuildReadResult(7, 0, {0x01, 0x00, 0x01, 0x01}, read));
    EXPECT_EQ((Bytes{0x00, 0x07, 0x00, 0x60, 0x01, 0x00, 0x01, 0x01}), Content(read));

    XByteBuf ticket;
    ASSERT_EQ(0, ZarniCloudCodec::BuildTicketResult(2, 12340005, ticket));
    EXPECT_EQ((Bytes{0x00, 0x02, 0x00, 0x00, 0xBC, 0x4B, 0x25}), Content(ticket));
    XByteBuf none;
    ASSERT_EQ(0, ZarniCloudCodec::BuildTicketResult(2, 0, none));
    EXPECT_EQ((Bytes{0x00, 0x02, 0x01, 0, 0, 0, 0}), Content(none));

    ZarniTicketVerifyRequest request;
    request.messageId = 3;
    request.value = 0x01020304;
    request.ticket = 12340005;
    XByteBuf valid;
    ASSERT_EQ(0, ZarniCloudCodec::BuildTicketVerifyResult(request, true, 100001, valid));
    EXPECT_EQ((Bytes{0x00, 0x03, 0x01, 0x00, 0x01, 0x86, 0xA1, 1, 2, 3, 4, 0x00, 0xBC, 0x4B, 0x25}), Content(valid));
    XByteBuf refused;
    ASSERT_EQ(0, ZarniCloudCodec::BuildTicketVerifyResult(request, false, 100001, refused));
    EXPECT_EQ((Bytes{0x00, 0x03, 0x03, 0, 0, 0, 0, 1, 2, 3, 4, 0x00, 0xBC, 0x4B, 0x25}), Content(refused));
}

// A device state is the id 3 followed by two zero bytes. The time request is shown inside its
// envelope of type 14 (0x0E) with a 4-byte body. The log switch is a single body byte inside type
// 19 (0x13).
TEST(CloudCodecTest, UpstreamEventsAndStates)
{
    XByteBuf online;
    ASSERT_EQ(0, ZarniCloudCodec::BuildDeviceState(3, online));
    EXPECT_EQ((Bytes{0x00, 0x03, 0x00, 0x00}), Content(online));

    XByteBuf time;
    ASSERT_EQ(0, ZarniCloudCodec::BuildSysEvent(ZarniCloudCodec::E_SYS_EVENT_TIME_REQUEST, nullptr, 0, time));
    EXPECT_EQ((Bytes{0x00, 0x0E, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00}), Enveloped(14, time));

    XByteBuf upgrade;
    ASSERT_EQ(0, ZarniCloudCodec::BuildUpgradeReport(100001, 1, 3, 4, upgrade));
    EXPECT_EQ((Bytes{0x00, 0x02, 0x00, 0x0A, 0x00, 0x01, 0x86, 0xA1, 0x80, 0x01, 0x00, 0x03, 0x00, 0x04}),
              Content(upgrade));

    XByteBuf log_switch;
    ASSERT_EQ(0, ZarniCloudCodec::BuildLogSwitch(log_switch));
    EXPECT_EQ((Bytes{0x00, 0x13, 0x00, 0x01, 0x08}), Enveloped(19, log_switch));
}

// For an activation answer, only the envelope header is shown in hex. The body is replaced by
// asterisks and its length, 42, which is the header's 0x2A. A ticket verification's ticket bytes
// must not appear. A datapoint set is shown whole. The record list's description shows MAC, result
// and id but not the key.
TEST(CloudCodecTest, LogDescriptionsWithholdKeysAndTickets)
{
    Bytes record = ActivationRecord({0xA1}, 0, 5, "7e6ed9231a409e916bb80e5bab4f70b6");
    XByteBuf body(static_cast<int>(record.size()), record.data(), nullptr);
    Bytes payload = Enveloped(2, body);
    std::string text = ZarniCloudCodec::DescribeForLog(2, payload.data(), static_cast<int>(payload.size()));
    EXPECT_EQ("00 02 00 2A ***(42)", text);

    Bytes verify = {0x00, 0x11, 0x00, 0x0A, 0, 1, 0, 0, 0, 2, 0x00, 0xBC, 0x4B, 0x25};
    EXPECT_EQ(std::string::npos,
              ZarniCloudCodec::DescribeForLog(17, verify.data(), static_cast<int>(verify.size())).find("BC 4B 25"));
    Bytes set = {0x00, 0x07, 0x00, 0x03, 0x00, 0x01, 0x60};
    EXPECT_EQ("00 07 00 03 00 01 60", ZarniCloudCodec::DescribeForLog(7, set.data(), static_cast<int>(set.size())));

    std::vector<ZarniActivationRecord> records(1);
    records[0].mac = {0xA1, 0xB2};
    records[0].deviceId = 5;
    records[0].deviceKey = "7e6ed9231a409e916bb80e5bab4f70b6";
    std::string described = ZarniCloudCodec::DescribeForLog(records);
    EXPECT_EQ(std::string::npos, described.find("7e6ed9231a409e916bb80e5bab4f70b6"));
    EXPECT_NE(std::string::npos, described.find("mac:A1B2 result:0 id:5"));
}

} // namespace
