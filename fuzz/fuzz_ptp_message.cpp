// Feeds untrusted plug-in messages to the topic splitter and to the reader
// of the JSON document that the topic's suffix names. What a reader accepts
// must keep the promises of PTPMessages.h (bounded texts, printable
// identifiers, upper-case MACs, indexes of the wire); a refusal names its
// fault. The input is the topic, a newline, then the payload.
// fuzz-sources: XLock.cpp XLog.cpp XLogFile.cpp ZarniCore_Utils.cpp ZarniMD5.cpp ZarniByteOrder.cpp JsonText.cpp
// fuzz-sources: gateway/plugin/PTPMessageParser.cpp gateway/plugin/PTPTopic.cpp
// fuzz-libs: -lcrypto -I/usr/include/jsoncpp -ljsoncpp

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PTPMessageParser.h"
#include "PTPTopic.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// Empty text passes, so callers test emptiness themselves. Bytes up to space, DEL and above are
// refused. With upper set, lower-case letters also fail, so "a1b2" is not a MAC while "A1B2" is;
// digits pass either way.
bool IsIdentifier(const std::string& text, bool upper)
{
    if (text.size() > PTPMessageParser::kMaxIdentifierLength) {
        return false;
    }
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || (upper && islower(c))) {
            return false;
        }
    }
    return true;
}

// An unnamed point must have an index of 0 to 255, while a named one may also carry -1. The stored
// text is recomputed from the value with ValueText and must match it exactly.
void CheckPoint(const PTPDataPointUpdate& point)
{
    Check(point.name.size() <= PTPMessageParser::kMaxNameLength);
    Check(point.name.empty() ? point.index >= 0 && point.index <= 255 : point.index >= -1 && point.index <= 255);
    Check(!point.value.isArray() && !point.value.isNull());
    Check(point.text == PTPMessageParser::ValueText(point.value));
    Check(point.text.size() <= PTPMessageParser::kMaxValueTextLength);
}

void CheckDevice(const PTPDeviceRecord& device)
{
    Check(!device.product_id.empty() && IsIdentifier(device.product_id, false));
    Check(!device.mac.empty() && IsIdentifier(device.mac, true));
    Check(device.name.size() <= PTPMessageParser::kMaxNameLength);
    Check(device.time.size() <= PTPMessageParser::kMaxShortTextLength);
    Check(device.datapoints.size() <= PTPMessageParser::kMaxDataPoints);
    // Datapoints may be present only when the record says it has them.
    Check(device.has_datapoints || device.datapoints.empty());
    for (const PTPDataPointUpdate& point : device.datapoints) {
        CheckPoint(point);
    }
}

// The entries read are sound and every entry left out says why.
void CheckDevices(const std::vector<PTPDeviceRecord>& devices, const std::vector<std::string>& skipped)
{
    Check(devices.size() <= PTPMessageParser::kMaxDevices);
    for (const PTPDeviceRecord& device : devices) {
        CheckDevice(device);
    }
    for (const std::string& fault : skipped) {
        Check(!fault.empty());
    }
}

// A refusal says why; an acceptance is checked by check.
template <typename Check_>
void Verdict(bool accepted, const std::string& error, Check_ check)
{
    // A refusal must always explain itself with a non-empty error. The check lambda runs only
    // after acceptance, so the output fields are never judged after a failed read.
    if (!accepted) {
        Check(!error.empty());
        return;
    }
    check();
}

// The suffix alone picks the reader. A suffix not listed here reads nothing and passes.
void ReadPTP(const std::string& suffix, const Json::Value& document)
{
    std::string error;
    if (suffix == "/ptp_keepalive") {
        PTPKeepAlive out;
        Verdict(PTPMessageParser::ReadKeepAlive(document, out, error), error,
                [&] { Check(out.address.size() <= PTPMessageParser::kMaxShortTextLength); });
    } else if (suffix == "/devices") {
        std::vector<PTPDeviceRecord> out;
        std::vector<std::string> skipped;
        Verdict(PTPMessageParser::ReadDeviceList(document, out, skipped, error), error, [&] {
            CheckDevices(out, skipped);
            for (const PTPDeviceRecord& device : out) {
                // Unlike sync entries, entries of the device list must all carry a state.
                Check(device.state.has_value());
            }
        });
    } else if (suffix == "/device/new") {
        PTPDeviceRecord out;
        Verdict(PTPMessageParser::ReadNewDevice(document, out, error), error, [&] {
            CheckDevice(out);
            // A new device must arrive with state 1.
            Check(out.state == 1);
        });
    } else if (suffix == "/device/sync") {
        std::vector<PTPDeviceRecord> out;
        std::vector<std::string> skipped;
        Verdict(PTPMessageParser::ReadDeviceSync(document, out, skipped, error), error,
                [&] { CheckDevices(out, skipped); });
    } else if (suffix == "/devicestatechange") {
        PTPDeviceRecord out;
        Verdict(PTPMessageParser::ReadDeviceStateChange(document, out, error), error, [&] { CheckDevice(out); });
    } else if (suffix == "/device/left") {
        std::string product_id;
        std::string mac;
        Verdict(PTPMessageParser::ReadDeviceLeft(document, product_id, mac, error), error, [&] {
            Check(!product_id.empty() && IsIdentifier(product_id, false) && !mac.empty() && IsIdentifier(mac, true));
        });
    } else if (suffix == "/deviceoffline") {
        std::string mac;
        Verdict(PTPMessageParser::ReadDeviceOffline(document, mac, error), error,
                [&] { Check(!mac.empty() && IsIdentifier(mac, true)); });
    } else if (suffix == "/device/optresult") {
        PTPOptResult out;
        Verdict(PTPMessageParser::ReadOptResult(document, out, error), error, [&] {
            // The message id must fit in 16 bits, from 0 to 0xFFFF.
            Check(out.msg_id >= 0 && out.msg_id <= 0xFFFF && IsIdentifier(out.mac, true));
            Check(out.desc.size() <= PTPMessageParser::kMaxTextLength);
        });
    } else if (suffix == "/firmware/check") {
        PTPFirmwareCheck out;
        Verdict(PTPMessageParser::ReadFirmwareCheck(document, out, error), error, [&] {
            Check(!out.mac.empty() && IsIdentifier(out.mac, true));
            Check(!out.product_id.empty() && IsIdentifier(out.product_id, false));
        });
    } else if (suffix == "/firmware/report") {
        PTPFirmwareReport out;
        Verdict(PTPMessageParser::ReadFirmwareReport(document, out, error), error, [&] {
            Check(!out.mac.empty() && IsIdentifier(out.mac, true));
            Check(!out.product_id.empty() && IsIdentifier(out.product_id, false) && out.document.isObject());
        });
    } else if (suffix == "/ptp_custom_msg") {
        PTPCustomMessage out;
        Verdict(PTPMessageParser::ReadCustomMessage(document, out, error), error, [&] {
            // The custom type is 0 to 3, and the body must stay strictly below the limit.
            Check(out.type >= 0 && out.type <= 3 && out.body.size() < PTPMessageParser::kCustomBodyLimit);
        });
    }
}

// This is the reader set for the other topic kind; it has its own keep-alive suffix.
void ReadPTPO(const std::string& suffix, const Json::Value& document)
{
    std::string error;
    if (suffix == "/ptpo_keepalive") {
        PTPKeepAlive out;
        Verdict(PTPMessageParser::ReadKeepAlive(document, out, error), error,
                [&] { Check(out.address.size() <= PTPMessageParser::kMaxShortTextLength); });
    } else if (suffix == "/optresult") {
        PTPOOptResult out;
        Verdict(PTPMessageParser::ReadPTPOOptResult(document, out, error), error,
                [&] { Check(out.msg_id.size() <= PTPMessageParser::kMaxShortTextLength); });
    } else if (suffix == "/optevent") {
        PTPOptEvent out;
        Verdict(PTPMessageParser::ReadOptEvent(document, out, error), error, [&] {
            // param1 is optional; when it is absent the check passes.
            Check(!out.param1 || out.param1->size() <= PTPMessageParser::kMaxTextLength);
        });
    }
}

void CheckTopic(const std::string& text, PTPTopic& topic)
{
    // A sentinel suffix shows whether a failed Split wrote anything into the topic.
    topic.suffix = "unchanged";
    PTPTopic::SplitResult result = topic.Split(text);
    if (result != PTPTopic::kSplitOk) {
        Check(topic.id.empty() && topic.suffix == "unchanged");
        return;
    }
    Check(PTPTopic::IsValidId(topic.id) && topic.id.size() <= PTPTopic::kMaxIdLength);
    Check(!topic.suffix.empty() && topic.suffix[0] == '/' && topic.suffix.size() <= PTPTopic::kMaxSuffixLength);
    // On success, rebuilding the topic from its kind, id and suffix must give back the exact text.
    Check(PTPTopic::Make(topic.kind, topic.id, topic.suffix.c_str()) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a newline there is no topic and payload to split.
    const uint8_t* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
    if (!newline) {
        return 0;
    }
    // The manager gets the topic as a C string.
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(newline - data));
    // This cuts the text at its first NUL, so "ab\0cd" becomes "ab", as a C string caller would
    // see it.
    text = text.c_str();
    PTPTopic topic;
    CheckTopic(text, topic);
    // An empty id means the split failed (CheckTopic has already verified this), so no payload is
    // read.
    if (topic.id.empty()) {
        return 0;
    }
    // A copy of exactly the payload, so that a read past it is caught.
    std::vector<char> payload(newline + 1, data + size);
    Json::Value document;
    std::string error;
    // A failed parse must leave the document null and the error non-empty.
    if (!PTPMessageParser::ParseDocument(payload.data(), payload.size(), document, error)) {
        Check(!error.empty() && document.isNull());
        return 0;
    }
    // An accepted payload must be a JSON object within the byte limit, and it must contain no NUL
    // byte.
    Check(document.isObject() && payload.size() <= PTPMessageParser::kMaxPayloadBytes);
    Check(memchr(payload.data(), '\0', payload.size()) == nullptr);
    // The topic kind decides which reader set handles the suffix.
    if (topic.kind == PTPTopic::kPTP) {
        ReadPTP(topic.suffix, document);
    } else {
        ReadPTPO(topic.suffix, document);
    }
    return 0;
}
