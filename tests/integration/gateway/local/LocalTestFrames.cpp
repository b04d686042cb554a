/*
 * Builds and opens the app-side byte frames of the local-protocol tests: big-endian integers, key
 * blocks and typed plain frames, plus wrappers that run a topic frame through the session's
 * decrypt or encrypt classes and return only the payload.
 */
#include "LocalTestFrames.h"

#include "ZarniMQTTSNSession.h"
#include "ZarniMQTTSNTopicFrame.h"

namespace local_test {

void Put16(Data& out, uint16_t v)
{
    // Big-endian: 0x0A0B gives 0x0A then 0x0B.
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(Data& out, uint32_t v)
{
    // High half first, so 0x11223344 gives 11 22 33 44.
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
}

void PutKey(Data& out, const ZarniMQTTSNSession& session)
{
    Data p = session.GetSimpleDHPParam();
    Data pub = session.GetSimpleDHPublicKey();
    // Layout: 16-bit length and P, one byte G, 16-bit length and the public key.
    Put16(out, static_cast<uint16_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(session.GetSimpleDHGParam());
    Put16(out, static_cast<uint16_t>(pub.size()));
    out.insert(out.end(), pub.begin(), pub.end());
}

Data Frame(int type, const Data& payload)
{
    Data out;
    // A 16-bit type and a 16-bit payload length before the payload: Frame(1, {1,2,6}) gives 00 01
    // 00 03 01 02 06.
    Put16(out, static_cast<uint16_t>(type));
    Put16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Data Open(const ZarniMQTTSNSession* session, const std::string& topic, const Data& data, const uint8_t* key)
{
    // The key flag is set exactly when a key is passed.
    ZarniMQTTSNTopicDecrypt frame(session, topic.c_str(), data.data(), static_cast<int>(data.size()), key != nullptr, key);
    return Data(frame.Payload(), frame.Payload() + frame.PayloadLen());
}

Data Seal(const ZarniMQTTSNSession* session, const std::string& topic, const Data& payload)
{
    // Sealing always passes no separate key.
    ZarniMQTTSNTopicEncrypt frame(session, topic.c_str(), payload.data(), static_cast<int>(payload.size()), false, nullptr);
    return Data(frame.Payload(), frame.Payload() + frame.PayloadLen());
}

} // namespace local_test
