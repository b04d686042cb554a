/*
 * Checks payloads received from plug-ins and turns them into typed records. ParseDocument comes
 * first: it bounds the size, refuses NUL bytes and anything but a JSON object, and the object then
 * goes to the Read function for its message kind. Each Read function walks the object with a
 * Fields reader, which writes only the first fault into the caller's error text, prefixed with a
 * position such as "devices[2]: ", so a chain of reads is checked once through ok(). Device arrays
 * go through ReadDeviceArray, which keeps the good entries and lists the faults of the others in
 * skipped instead of failing the whole message. Records reach the caller's output only after their
 * checks pass.
 */
#include "PTPMessageParser.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "JsonText.h"
#include "ZarniCore_Utils.h"

namespace {

using Utils = ZarniCore_Utils;

// kRequired turns an absent or null member into an "is missing" fault; kOptional lets the read
// succeed without touching its output.
enum Presence { kRequired, kOptional };

// Reads the members of one JSON object, remembering the first fault. Every
// read on a faulty reader fails, so a chain of reads stops at the first
// fault and the caller checks once.
class Fields {
public:
    // object is held by reference and must outlive the reader; where is put before the member name
    // in every fault text.
    Fields(const Json::Value& object, std::string& error, std::string where = "")
        : object_(object), error_(error), where_(std::move(where))
    {
    }

    bool ok() const { return ok_; }

    // A member set to JSON null counts as absent for every read below.
    bool Has(const char* key) const { return object_.isMember(key) && !object_[key].isNull(); }

    // An absent optional member returns ok_ and leaves out as it was; max counts bytes, not
    // characters.
    bool Text(const char* key, Presence presence, size_t max, std::string& out)
    {
        if (!Present(key, presence)) {
            return ok_;
        }
        const Json::Value& value = object_[key];
        if (!value.isString()) {
            return Fail(key, "is not a string");
        }
        std::string text = value.asString();
        if (text.size() > max) {
            return Fail(key, Utils::string_format("is longer than %zu bytes", max).c_str());
        }
        out = std::move(text);
        return true;
    }

    // A MAC or product id: printable ASCII without blanks, MACs in upper
    // case. Empty is allowed here; callers that need one check.
    bool Identifier(const char* key, Presence presence, bool upper, std::string& out)
    {
        std::string text;
        // Unlike Text, an absent optional member still sets out, to empty, since text starts empty
        // and is moved out below.
        if (!Text(key, presence, PTPMessageParser::kMaxIdentifierLength, text)) {
            return false;
        }
        for (char& c : text) {
            const unsigned char byte = static_cast<unsigned char>(c);
            // Space, control bytes, DEL and every byte above ASCII are refused; e.g. "ab:cd" with
            // upper set becomes "AB:CD".
            if (byte <= 0x20 || byte >= 0x7F) {
                return Fail(key, "holds a character an identifier may not hold");
            }
            if (upper) {
                c = static_cast<char>(toupper(byte));
            }
        }
        out = std::move(text);
        return true;
    }

    // isInt takes only values within int's range, so callers passing INT_MIN and INT_MAX check the
    // type alone; e.g. msg_id 70000 against 0xFFFF fails as out of range.
    bool Int(const char* key, Presence presence, long long min, long long max, int& out)
    {
        if (!Present(key, presence)) {
            return ok_;
        }
        const Json::Value& value = object_[key];
        if (!value.isInt()) {
            return Fail(key, "is not an integer");
        }
        const int number = value.asInt();
        if (number < min || number > max) {
            return Fail(key, "is out of range");
        }
        out = number;
        return true;
    }

    // Checks only that the member, when present, is an int; the value itself is thrown away.
    bool OptionalInt(const char* key)
    {
        int ignored = 0;
        return Int(key, kOptional, INT_MIN, INT_MAX, ignored);
    }

    bool OptionalBool(const char* key, std::optional<bool>& out)
    {
        // An absent or null member leaves out as it was.
        if (!Present(key, kOptional)) {
            return ok_;
        }
        if (!object_[key].isBool()) {
            return Fail(key, "is not a boolean");
        }
        out = object_[key].asBool();
        return true;
    }

    // A device state: an integer, or a boolean as 1 or 0.
    bool State(const char* key, std::optional<int>& out)
    {
        if (!Present(key, kOptional)) {
            return ok_;
        }
        const Json::Value& value = object_[key];
        if (value.isBool()) {
            // true gives 1 and false 0; any other non-integer type fails.
            out = value.asBool() ? 1 : 0;
            return true;
        }
        if (!value.isInt()) {
            return Fail(key, "is neither an integer nor a boolean");
        }
        out = value.asInt();
        return true;
    }

    // An array of at most max elements.
    bool Array(const char* key, Presence presence, size_t max, const Json::Value*& out)
    {
        // Reset first, so a true result with a null out means the optional member was absent.
        out = nullptr;
        if (!Present(key, presence)) {
            return ok_;
        }
        const Json::Value& value = object_[key];
        if (!value.isArray()) {
            return Fail(key, "is not an array");
        }
        if (value.size() > max) {
            return Fail(key, Utils::string_format("has more than %zu elements", max).c_str());
        }
        out = &value;
        return true;
    }

    // An array of at most max objects.
    bool Objects(const char* key, Presence presence, size_t max, const Json::Value*& out)
    {
        // ok_ comes back both after a failed array read and for an absent optional array; the
        // caller tells them apart by the result, and a null out with true means absent.
        if (!Array(key, presence, max, out) || !out) {
            return ok_;
        }
        for (Json::ArrayIndex i = 0; i < out->size(); ++i) {
            if (!(*out)[i].isObject()) {
                // out is cleared before failing so the caller never sees a partly checked array.
                out = nullptr;
                return Fail(key, ElementNotObject(i).c_str());
            }
        }
        return true;
    }

    // Static so ReadDeviceArray can build the same text for an entry it reads without a reader.
    static std::string ElementNotObject(Json::ArrayIndex i)
    {
        return Utils::string_format("element %u is not an object", i);
    }

    bool Fail(const char* key, const char* what)
    {
        // Only the first fault's text is kept, e.g. "devices[1]: member \"mac\" is not a string";
        // later faults only keep ok_ false.
        if (ok_) {
            error_ = Utils::string_format("%smember \"%s\" %s", where_.c_str(), key, what);
        }
        ok_ = false;
        return false;
    }

    // A fault of the object itself, with a text of its own.
    bool FailWith(const std::string& text)
    {
        if (ok_) {
            error_ = text;
        }
        ok_ = false;
        return false;
    }

private:
    bool Present(const char* key, Presence presence)
    {
        // A faulty reader reports every member as not present, which makes each later read return
        // ok_, that is false.
        if (!ok_) {
            return false;
        }
        if (Has(key)) {
            return true;
        }
        if (presence == kRequired) {
            Fail(key, "is missing");
        }
        return false;
    }

    const Json::Value& object_;
    std::string& error_;
    const std::string where_;
    // Once false it never becomes true again for this reader.
    bool ok_ = true;
};

// e.g. Where("devices", 2) gives "devices[2]: "; nested positions are joined, as in "devices[2]:
// datapoints[0]: ".
std::string Where(const char* array, Json::ArrayIndex i) { return Utils::string_format("%s[%u]: ", array, i); }

// Product id and MAC, both required; an absent or empty one is the invalid
// device that the log names by both.
bool ReadDeviceKey(Fields& fields, const char* handler, PTPDeviceRecord& device, std::string& error)
{
    // Both are read as optional so an absent member reaches the empty test below and gets the
    // handler-named text instead of an "is missing" fault.
    fields.Identifier("product_id", kOptional, false, device.product_id);
    fields.Identifier("mac", kOptional, true, device.mac);
    if (!fields.ok()) {
        return false;
    }
    if (device.product_id.empty() || device.mac.empty()) {
        error = Utils::string_format("PTPManager::%s recv invalid device %s:%s", handler, device.product_id.c_str(),
                                     device.mac.c_str());
        // FailWith marks the reader faulty as well, so reads that follow on it stop.
        return fields.FailWith(error);
    }
    return true;
}

bool ReadDeviceBase(Fields& fields, const char* handler, PTPDeviceRecord& device, std::string& error)
{
    if (!ReadDeviceKey(fields, handler, device, error)) {
        return false;
    }
    fields.Text("name", kOptional, PTPMessageParser::kMaxNameLength, device.name);
    fields.OptionalBool("push", device.push);
    return fields.ok();
}

bool ReadDataPoint(const Json::Value& object, const std::string& where, PTPDataPointUpdate& out, std::string& error)
{
    Fields fields(object, error, where);
    PTPDataPointUpdate point;
    fields.Text("name", kOptional, PTPMessageParser::kMaxNameLength, point.name);
    // index is required only when there is no name, so each datapoint is known by one or the
    // other; its range is 0 to 255.
    fields.Int("index", point.name.empty() ? kRequired : kOptional, 0, 255, point.index);
    if (!fields.ok()) {
        return false;
    }
    // Has treats null as missing, so "value": null fails here.
    if (!fields.Has("value")) {
        return fields.Fail("value", "is missing");
    }
    const Json::Value& value = object["value"];
    if (value.isArray()) {
        return fields.Fail("value", "is an array");
    }
    // The length bound applies to the text form, e.g. 1234 as "1234" is 4 bytes; point.value keeps
    // the original JSON beside it.
    point.text = PTPMessageParser::ValueText(value);
    if (point.text.size() > PTPMessageParser::kMaxValueTextLength) {
        return fields.Fail("value", "is too long");
    }
    point.value = value;
    out = std::move(point);
    return true;
}

bool ReadSyncDevice(const Json::Value& object, const std::string& where, const char* handler,
                    PTPDeviceRecord& out, std::string& error)
{
    Fields fields(object, error, where);
    PTPDeviceRecord device;
    if (!ReadDeviceBase(fields, handler, device, error)) {
        return false;
    }
    fields.Text("time", kOptional, PTPMessageParser::kMaxShortTextLength, device.time);
    fields.State("state", device.state);
    const Json::Value* points = nullptr;
    if (!fields.Objects("datapoints", kOptional, PTPMessageParser::kMaxDataPoints, points)) {
        return false;
    }
    if (points) {
        // Set even for an empty array, which tells it apart from an absent one.
        device.has_datapoints = true;
        // Sized up front so each entry is read straight into its slot; one bad datapoint fails the
        // whole device.
        device.datapoints.resize(points->size());
        for (Json::ArrayIndex i = 0; i < points->size(); ++i) {
            if (!ReadDataPoint((*points)[i], where + Where("datapoints", i), device.datapoints[i], error)) {
                return false;
            }
        }
    }
    out = std::move(device);
    return true;
}

// The "devices" array of a message, each entry read by read_entry. An entry
// that cannot be read is left out with its fault in skipped; out is left
// alone only when there is no usable array.
template <typename ReadEntry>
bool ReadDeviceArray(const Json::Value& document, std::vector<PTPDeviceRecord>& out,
                     std::vector<std::string>& skipped, std::string& error, ReadEntry read_entry)
{
    // Only a missing, null, non-array or oversize "devices" member fails the call; at this level
    // faults carry no position prefix.
    Fields fields(document, error);
    const Json::Value* list = nullptr;
    if (!fields.Array("devices", kRequired, PTPMessageParser::kMaxDevices, list)) {
        return false;
    }
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> faults;
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
        const Json::Value& entry = (*list)[i];
        // Non-object entries go to skipped with their index and never reach read_entry.
        if (!entry.isObject()) {
            faults.push_back("member \"devices\" " + Fields::ElementNotObject(i));
            continue;
        }
        PTPDeviceRecord device;
        std::string fault;
        if (read_entry(entry, i, device, fault)) {
            devices.push_back(std::move(device));
        } else {
            faults.push_back(std::move(fault));
        }
    }
    // out and skipped are replaced, not appended to.
    out = std::move(devices);
    skipped = std::move(faults);
    return true;
}

// A message id as the gateway hands them out: 16 bits.
bool ReadMessageId(Fields& fields, uint16_t& out)
{
    int id = 0;
    if (!fields.Int("msg_id", kRequired, 0, 0xFFFF, id)) {
        return false;
    }
    // The 0 to 0xFFFF range checked above makes this cast lossless.
    out = static_cast<uint16_t>(id);
    return true;
}

bool ReadRequiredMac(Fields& fields, std::string& mac)
{
    if (!fields.Identifier("mac", kRequired, true, mac)) {
        return false;
    }
    // Identifier lets an empty string through, so a required MAC is checked for emptiness here.
    return mac.empty() ? fields.Fail("mac", "is empty") : true;
}

bool ReadRequiredProduct(Fields& fields, std::string& product_id)
{
    if (!fields.Identifier("product_id", kRequired, false, product_id)) {
        return false;
    }
    return product_id.empty() ? fields.Fail("product_id", "is empty") : true;
}

} // namespace

bool PTPMessageParser::ParseDocument(const char* payload, size_t length, Json::Value& document, std::string& error)
{
    if (!payload) {
        error = "no payload";
        return false;
    }
    // The size is checked before any copy of the payload is made.
    if (length > kMaxPayloadBytes) {
        error = Utils::string_format("payload of %zu bytes is over %zu", length, kMaxPayloadBytes);
        return false;
    }
    // The JSON reader would stop at a NUL byte and take what follows for
    // the end of the text.
    if (memchr(payload, '\0', length)) {
        error = "payload holds a NUL byte";
        return false;
    }
    Json::Value parsed;
    // Copied as exactly length bytes, so payload need not end in a NUL.
    if (!JsonText::Parse(std::string(payload, length), parsed)) {
        error = "payload is not JSON";
        return false;
    }
    if (!parsed.isObject()) {
        error = "payload is not a JSON object";
        return false;
    }
    document = std::move(parsed);
    return true;
}

bool PTPMessageParser::ReadKeepAlive(const Json::Value& document, PTPKeepAlive& out, std::string& error)
{
    Fields fields(document, error);
    PTPKeepAlive keep_alive;
    // Any int is accepted as the interval.
    fields.Int("interval", kRequired, INT_MIN, INT_MAX, keep_alive.interval);
    fields.Text("address", kOptional, kMaxShortTextLength, keep_alive.address);
    if (!fields.ok()) {
        return false;
    }
    out = std::move(keep_alive);
    return true;
}

bool PTPMessageParser::ReadDeviceList(const Json::Value& document, std::vector<PTPDeviceRecord>& out,
                                      std::vector<std::string>& skipped, std::string& error)
{
    return ReadDeviceArray(document, out, skipped, error,
                           [](const Json::Value& object, Json::ArrayIndex i, PTPDeviceRecord& device,
                              std::string& fault) {
                               Fields entry(object, fault, Where("devices", i));
                               if (!ReadDeviceBase(entry, "OnRecvPTPDevices", device, fault) ||
                                   !entry.State("state", device.state)) {
                                   return false;
                               }
                               // A device listed without a state is taken as state 1; an explicit
                               // 0 or false is kept.
                               if (!device.state) {
                                   device.state = 1;
                               }
                               return true;
                           });
}

bool PTPMessageParser::ReadNewDevice(const Json::Value& document, PTPDeviceRecord& out, std::string& error)
{
    Fields fields(document, error);
    PTPDeviceRecord device;
    if (!ReadDeviceBase(fields, "OnRecvPTPDeviceNew", device, error)) {
        return false;
    }
    // A new device always starts with state 1, whatever the message holds.
    device.state = 1;
    out = std::move(device);
    return true;
}

bool PTPMessageParser::ReadDeviceSync(const Json::Value& document, std::vector<PTPDeviceRecord>& out,
                                      std::vector<std::string>& skipped, std::string& error)
{
    return ReadDeviceArray(document, out, skipped, error,
                           [](const Json::Value& object, Json::ArrayIndex i, PTPDeviceRecord& device,
                              std::string& fault) {
                               return ReadSyncDevice(object, Where("devices", i), "OnRecvPTPDeviceSync", device, fault);
                           });
}

bool PTPMessageParser::ReadDeviceStateChange(const Json::Value& document, PTPDeviceRecord& out, std::string& error)
{
    // The whole document is read as one device, with no position prefix in its faults.
    return ReadSyncDevice(document, "", "OnRecvPTPDeviceStateChange", out, error);
}

bool PTPMessageParser::ReadDeviceLeft(const Json::Value& document, std::string& product_id, std::string& mac,
                                      std::string& error)
{
    Fields fields(document, error);
    std::string product;
    std::string address;
    // The product id is read first, so a bad one is reported before the MAC is looked at.
    if (!ReadRequiredProduct(fields, product) || !ReadRequiredMac(fields, address)) {
        return false;
    }
    product_id = std::move(product);
    mac = std::move(address);
    return true;
}

bool PTPMessageParser::ReadDeviceOffline(const Json::Value& document, std::string& mac, std::string& error)
{
    Fields fields(document, error);
    std::string device;
    // Read under the MAC rules, so the id is upper-cased.
    if (!fields.Identifier("dev_id", kRequired, true, device)) {
        return false;
    }
    if (device.empty()) {
        return fields.Fail("dev_id", "is empty");
    }
    mac = std::move(device);
    return true;
}

bool PTPMessageParser::ReadOptResult(const Json::Value& document, PTPOptResult& out, std::string& error)
{
    Fields fields(document, error);
    PTPOptResult result;
    fields.Int("msg_id", kRequired, 0, 0xFFFF, result.msg_id);
    // Unlike ReadRequiredMac, an empty mac passes here.
    fields.Identifier("mac", kRequired, true, result.mac);
    fields.Int("opttype", kRequired, INT_MIN, INT_MAX, result.opt_type);
    fields.Int("code", kRequired, INT_MIN, INT_MAX, result.code);
    fields.Text("desc", kOptional, kMaxTextLength, result.desc);
    if (!fields.ok()) {
        return false;
    }
    out = std::move(result);
    return true;
}

bool PTPMessageParser::ReadFirmwareCheck(const Json::Value& document, PTPFirmwareCheck& out, std::string& error)
{
    Fields fields(document, error);
    PTPFirmwareCheck check;
    if (!ReadMessageId(fields, check.msg_id) || !ReadRequiredMac(fields, check.mac) ||
        !ReadRequiredProduct(fields, check.product_id)) {
        return false;
    }
    fields.Int("type", kRequired, INT_MIN, INT_MAX, check.type);
    fields.Int("current_version", kRequired, INT_MIN, INT_MAX, check.current_version);
    fields.Int("identify", kRequired, INT_MIN, INT_MAX, check.identify);
    if (!fields.ok()) {
        return false;
    }
    out = std::move(check);
    return true;
}

bool PTPMessageParser::ReadFirmwareReport(const Json::Value& document, PTPFirmwareReport& out, std::string& error)
{
    Fields fields(document, error);
    PTPFirmwareReport report;
    if (!ReadMessageId(fields, report.msg_id) || !ReadRequiredMac(fields, report.mac) ||
        !ReadRequiredProduct(fields, report.product_id)) {
        return false;
    }
    // These members are only type-checked; the document itself is what goes on in report.document.
    for (const char* key : {"type", "mod", "identify", "last_version", "current_version", "result"}) {
        fields.OptionalInt(key);
    }
    std::string ignored;
    for (const char* key : {"desc", "start_date", "end_date"}) {
        fields.Text(key, kOptional, kMaxTextLength, ignored);
    }
    if (!fields.ok()) {
        return false;
    }
    report.document = document;
    // The MAC is replaced by its upper-cased form, e.g. "aa:bb" in the payload goes on as "AA:BB".
    report.document["mac"] = report.mac;
    out = std::move(report);
    return true;
}

bool PTPMessageParser::ReadCustomMessage(const Json::Value& document, PTPCustomMessage& out, std::string& error)
{
    Fields fields(document, error);
    std::string type;
    std::string body;
    // Bounded first by the payload limit only; the tighter type and body limits follow with texts
    // of their own.
    fields.Text("type", kRequired, kMaxPayloadBytes, type);
    fields.Text("body", kRequired, kMaxPayloadBytes, body);
    if (!fields.ok()) {
        return false;
    }
    if (type.empty() || type.size() > kMaxCustomTypeLength) {
        return fields.FailWith(Utils::string_format("PTP Recv Custom Msg type len:%zu,too big!", type.size()));
    }
    // The limit itself is refused: a body of exactly kCustomBodyLimit bytes fails.
    if (body.size() >= kCustomBodyLimit) {
        return fields.FailWith(Utils::string_format("PTP Recv Custom Msg body len:%zu,too big!", body.size()));
    }
    // Any type text other than the three known ones gives 3.
    out.type = type == "text" ? 0 : type == "json" ? 1 : type == "base64" ? 2 : 3;
    out.body = std::move(body);
    return true;
}

bool PTPMessageParser::ReadPTPOOptResult(const Json::Value& document, PTPOOptResult& out, std::string& error)
{
    Fields fields(document, error);
    PTPOOptResult result;
    // An int id is turned into its decimal text, e.g. 12 gives "12"; anything else must be a
    // string, so a real such as 1.5 fails as not a string.
    if (fields.Has("msg_id") && document["msg_id"].isInt()) {
        result.msg_id = std::to_string(document["msg_id"].asInt());
    } else {
        fields.Text("msg_id", kRequired, kMaxShortTextLength, result.msg_id);
    }
    fields.Int("code", kRequired, INT_MIN, INT_MAX, result.code);
    if (!fields.ok()) {
        return false;
    }
    out = std::move(result);
    return true;
}

bool PTPMessageParser::ReadOptEvent(const Json::Value& document, PTPOptEvent& out, std::string& error)
{
    Fields fields(document, error);
    PTPOptEvent event;
    std::string param1;
    fields.Int("eventcode", kRequired, INT_MIN, INT_MAX, event.event_code);
    // Has is tested first, so an absent param1 leaves event.param1 as it was; a faulty value is
    // caught by ok() below.
    if (fields.Has("param1") && fields.Text("param1", kOptional, kMaxTextLength, param1)) {
        event.param1 = std::move(param1);
    }
    if (!fields.ok()) {
        return false;
    }
    out = std::move(event);
    return true;
}

std::string PTPMessageParser::ValueText(const Json::Value& value)
{
    // A string gives its contents without quotes, e.g. "on" gives on; booleans give true or false
    // and integers their decimal text, while every other type takes the JsonText::Compact form.
    switch (value.type()) {
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    case Json::intValue:
        return std::to_string(value.asLargestInt());
    case Json::uintValue:
        return std::to_string(value.asLargestUInt());
    default:
        return JsonText::Compact(value);
    }
}
