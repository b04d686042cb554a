#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZarniMQTTSNSession;

// The app's side of the local frames, for tests.
namespace local_test {

using Data = std::vector<uint8_t>;

void Put16(Data& out, uint16_t v);
void Put32(Data& out, uint32_t v);
// P, G and the public key of the session's key agreement.
void PutKey(Data& out, const ZarniMQTTSNSession& session);
// A plain device-topic frame.
Data Frame(int type, const Data& payload);
// The payload of a received frame, opened as the topic wants (with the
// given key when there is one).
Data Open(const ZarniMQTTSNSession* session, const std::string& topic, const Data& data, const uint8_t* key = nullptr);
Data Seal(const ZarniMQTTSNSession* session, const std::string& topic, const Data& payload);

} // namespace local_test
