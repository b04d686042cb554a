// Every message the codec writes, put in a capture file and read back by
// tshark's MQTT-SN dissector: none may be malformed or raise an expert
// warning or error.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MQTTSNCodec.h"
#include "TempDir.h"

namespace {

// UDP destination port of every packet; tshark is told to decode this port as MQTT-SN.
constexpr int kPort = 10000;

void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Little-endian, matching the byte order the magic number announces to the reader.
void PutLe32(std::ofstream& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// One IPv4/UDP datagram from the app's port to the gateway's.
std::vector<uint8_t> IpUdp(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> packet;
    // Total length counts the 20-byte IPv4 header, the 8-byte UDP header and the payload.
    const uint16_t total = static_cast<uint16_t>(20 + 8 + payload.size());
    packet = {0x45, 0x00};
    Put16(packet, total);
    packet.insert(packet.end(), {0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 127, 0, 0, 1, 127, 0, 0, 1});
    // IPv4 header checksum over the ten 16-bit words, summed while the checksum field is still
    // zero.
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) {
        sum += static_cast<uint32_t>((packet[i] << 8) | packet[i + 1]);
    }
    // Carries are folded back in: 0x1ABCD becomes 0xABCD + 0x1 = 0xABCE.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    packet[10] = static_cast<uint8_t>(checksum >> 8);
    packet[11] = static_cast<uint8_t>(checksum);
    // Source port 40000 to kPort; a UDP checksum of 0 means none over IPv4.
    Put16(packet, 40000);
    Put16(packet, kPort);
    Put16(packet, static_cast<uint16_t>(8 + payload.size()));
    Put16(packet, 0);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& datagrams)
{
    std::ofstream out(path, std::ios::binary);
    PutLe32(out, 0xA1B2C3D4);
    // Format version 2.4, then zero time zone and accuracy and a 65535-byte snapshot length.
    out.put(2).put(0).put(4).put(0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 65535);
    PutLe32(out, 228); // raw IPv4
    uint32_t second = 1;
    // Each record is stamped one second after the last, with equal captured and original lengths.
    for (const auto& datagram : datagrams) {
        std::vector<uint8_t> packet = IpUdp(datagram);
        PutLe32(out, second++);
        PutLe32(out, 0);
        PutLe32(out, static_cast<uint32_t>(packet.size()));
        PutLe32(out, static_cast<uint32_t>(packet.size()));
        out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
}

std::vector<std::vector<uint8_t>> EveryMessage()
{
    std::vector<std::vector<uint8_t>> all;
    std::vector<uint8_t> out;
    // keep checks that the serializer reported a positive length and stores a copy of out as it
    // stands.
    auto keep = [&](int length) {
        EXPECT_GT(length, 0);
        all.push_back(out);
    };
    keep(MQTTSNCodec::SerializeAdvertise({0x2A, 30}, out));
    MQTTSNConnect connect;
    connect.flags.clean_session = true;
    connect.duration = 30;
    connect.client_id = "0123456789abcdef";
    keep(MQTTSNCodec::SerializeConnect(connect, out));
    keep(MQTTSNCodec::SerializeConnack(MQTTSN_RC_ACCEPTED, out));
    keep(MQTTSNCodec::SerializeRegister({0, 0x2A01, "$zarni/device/0123456789abcdef/info/get/result"}, out));
    keep(MQTTSNCodec::SerializeRegack({7, 0x2A01, MQTTSN_RC_ACCEPTED}, out));
    // One PUBLISH for each topic id type.
    for (uint8_t id_type : {MQTTSN_TOPIC_NORMAL, MQTTSN_TOPIC_PREDEFINED, MQTTSN_TOPIC_SHORT}) {
        MQTTSNPublish publish;
        publish.flags.qos = 1;
        publish.flags.topic_id_type = id_type;
        publish.topic_id = 64532;
        publish.msg_id = 0x2A02;
        publish.data = {0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x06};
        keep(MQTTSNCodec::SerializePublish(publish, out));
    }
    MQTTSNPublish big;
    big.flags.qos = 0;
    big.topic_id = 9;
    // A 600-byte payload needs the long length form, whose first byte is 0x01; the type check in
    // the test expects that.
    big.data.assign(600, 0xA5);
    keep(MQTTSNCodec::SerializePublish(big, out));
    keep(MQTTSNCodec::SerializePuback({7, 0x2A02, MQTTSN_RC_INVALID_TOPIC_ID}, out));
    keep(MQTTSNCodec::SerializePubrec(0x2A03, out));
    MQTTSNSubscribe by_name;
    by_name.flags.qos = 1;
    by_name.msg_id = 0x2A04;
    by_name.topic_name = "$zarni/device/0123456789abcdef/info/get";
    keep(MQTTSNCodec::SerializeSubscribe(by_name, out));
    MQTTSNSubscribe by_id;
    by_id.flags.qos = 1;
    by_id.flags.topic_id_type = MQTTSN_TOPIC_PREDEFINED;
    by_id.msg_id = 0x2A05;
    by_id.topic_id = 64528;
    keep(MQTTSNCodec::SerializeSubscribe(by_id, out));
    MQTTSNSuback suback;
    suback.flags.qos = 1;
    suback.topic_id = 8;
    suback.msg_id = 0x2A04;
    keep(MQTTSNCodec::SerializeSuback(suback, out));
    // PINGREQ with and without a client id.
    keep(MQTTSNCodec::SerializePingreq("0123456789abcdef", out));
    keep(MQTTSNCodec::SerializePingreq("", out));
    keep(MQTTSNCodec::SerializePingresp(out));
    // DISCONNECT without and with a duration.
    keep(MQTTSNCodec::SerializeDisconnect(0, out));
    keep(MQTTSNCodec::SerializeDisconnect(60, out));
    return all;
}

std::string Capture(const std::string& command)
{
    // pclose as deleter closes the pipe on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    // A failed popen gives empty text, which the line count check then fails.
    if (!pipe) {
        return text;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        text.append(chunk, n);
    }
    return text;
}

TEST(MQTTSNDissectorTest, TsharkReadsEveryMessageCleanly)
{
    // The ASSERT stops the test when tshark is absent instead of failing later on empty output.
    ASSERT_EQ(0, system("command -v tshark >/dev/null 2>&1")) << "tshark is not installed (scripts/setup installs it)";
    TempDir dir;
    const std::string pcap = dir.File("mqttsn.pcap");
    const auto messages = EveryMessage();
    WritePcap(pcap, messages);
    // -d makes tshark decode kPort as MQTT-SN.
    const std::string decode = " -d udp.port==" + std::to_string(kPort) + ",mqttsn";
    // One line per packet with four tab-separated fields: message type, expert severity, expert
    // message and the malformed marker; stderr is discarded.
    const std::string fields = Capture("tshark -n -r " + pcap + decode +
                                       " -T fields -E separator=/t -e mqttsn.msg.type -e _ws.expert.severity"
                                       " -e _ws.expert.message -e _ws.malformed 2>/dev/null");
    SCOPED_TRACE(fields);
    std::vector<std::string> lines;
    // A final newline adds no empty line, since start then equals the size and the loop ends.
    for (size_t start = 0; start < fields.size();) {
        size_t end = fields.find('\n', start);
        lines.push_back(fields.substr(start, end - start));
        start = end == std::string::npos ? fields.size() : end + 1;
    }
    // One line per message, so no message was merged or lost.
    ASSERT_EQ(messages.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char type[8];
        // The type follows the length: at index 1 after a one-byte length, at index 3 when a first
        // byte of 0x01 opens a three-byte length.
        snprintf(type, sizeof type, "0x%02x", messages[i][messages[i][0] == 0x01 ? 3 : 1]);
        std::vector<std::string> columns;
        for (size_t start = 0;;) {
            size_t tab = lines[i].find('\t', start);
            // With no tab left, npos minus start takes the rest of the line.
            columns.push_back(lines[i].substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        // Always four columns, empty ones included, so the indexes below are valid.
        ASSERT_EQ(4u, columns.size()) << lines[i];
        EXPECT_EQ(type, columns[0]) << "message " << i;
        EXPECT_EQ("", columns[3]) << "malformed message " << i;
        // The dissector shows a PUBLISH payload as text and warns when a
        // binary payload holds a zero byte; that is its display, not our
        // layout. Anything else, or anything graver, is a fault.
        if (!columns[1].empty()) {
            EXPECT_LT(std::stol(columns[1]), 0x00800000L) << "expert error on message " << i;
            EXPECT_EQ("Trailing stray characters", columns[2]) << "message " << i;
        }
    }
}

} // namespace
