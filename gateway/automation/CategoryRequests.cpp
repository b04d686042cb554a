/*
 * Dispatches each category request through kRoutes to its handler. Each handler parses its body
 * from in and writes a result byte, and then any answer, through out. Category records live both
 * in the manager reached through automation_ and in the store. Membership lives only in the store
 * and is reported only for sub-devices the host currently lists. Adds and updates use FitsList to
 * keep every record small enough for a list answer. The two list answers fill only the room out
 * reports and stop at the first item that no longer fits.
 */
#include "CategoryRequests.h"

#include <algorithm>

#include "AutomationCodec.h"
#include "AutomationListQuery.h"
#include "AutomationPayloadType.h"
#include "AutomationResponse.h"
#include "ModuleDatabase.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniCategoryAction.h"
#include "ZarniResult.h"

namespace {

enum CategoryResult : uint8_t {
    kOk = 0,
    kUnknown = 1,
    kPreset = 3,
    kBadType = 3,
    kNoParent = 4,
    kNoName = 5,
};

constexpr int kMaxCategoryType = 3;
constexpr int64_t kDuplicateWindowSeconds = 60;
constexpr uint8_t kDeviceFrame = 1;
// A member count is written as one byte, so at most this many members go into one entry or answer.
constexpr size_t kMaxListedMembers = 255;
// This flag bit in the list query asks for a device block after the records.
constexpr int kFlagDeviceLists = 4;

struct Route {
    int type;
    const char* name;
    void (CategoryRequests::*handler)(XByteBuf&, AutomationResponse&);
};

// NameOf and Handle search this table in order. A type missing from it gets no handler and no
// answer body.
const Route kRoutes[] = {
    {E_GW_PAYLOAD_CATEGORY_ADD, "E_GW_PAYLOAD_CATEGORY_ADD", &CategoryRequests::ProcessTopicCategoryAdd},
    {E_GW_PAYLOAD_CATEGORY_DEL, "E_GW_PAYLOAD_CATEGORY_DEL", &CategoryRequests::ProcessTopicCategoryDel},
    {E_GW_PAYLOAD_CATEGORY_GET, "E_GW_PAYLOAD_CATEGORY_GET", &CategoryRequests::ProcessTopicCategoryGet},
    {E_GW_PAYLOAD_CATEGORY_UPDATE, "E_GW_PAYLOAD_CATEGORY_UPDATE", &CategoryRequests::ProcessTopicCategoryUpdate},
    {E_GW_PAYLOAD_CATEGORY_DEVICE_ADD, "E_GW_PAYLOAD_CATEGORY_DEVICE_ADD",
     &CategoryRequests::ProcessTopicCategoryDeviceAdd},
    {E_GW_PAYLOAD_CATEGORY_DEVICE_DEL, "E_GW_PAYLOAD_CATEGORY_DEVICE_DEL",
     &CategoryRequests::ProcessTopicCategoryDeviceDel},
    {E_GW_PAYLOAD_CATEGORY_DEVICE_GET, "E_GW_PAYLOAD_CATEGORY_DEVICE_GET",
     &CategoryRequests::ProcessTopicCategoryDeviceGet},
    {E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET, "E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET",
     &CategoryRequests::ProcessTopicCategoryDeviceDatapointSet},
};

// A name and extend data that fit the body; false otherwise.
bool ReadNameAndExtend(XByteBuf& in, std::string& name, const unsigned char*& extend, uint16_t& extend_length)
{
    name = in.ReadUTF();
    extend_length = in.ReadUInt16();
    // The length is checked against what remains before the bytes are taken, so extend never
    // reaches past the body.
    if (in.HasError() || extend_length > in.Remaining()) {
        return false;
    }
    extend = in.ReadBytes(extend_length);
    return true;
}

// MAC length and bytes, product id length and bytes; false when they do not
// fit.
bool ReadDevice(XByteBuf& frame, IAutomationHost::DeviceId& device)
{
    std::vector<unsigned char> mac;
    if (!AutomationCodec::ReadMac(frame, mac)) {
        return false;
    }
    device.product_id = frame.ReadUTFByteLen();
    device.mac = AutomationCodec::MacToHex(mac);
    // A product id that runs past the frame shows up only as the frame's error flag, which is
    // checked last.
    return !frame.HasError();
}

// WritePIDAndMAC: MAC length and bytes, product id length and bytes.
int WriteDevice(XByteBuf& out, const IAutomationHost::DeviceId& device)
{
    std::vector<unsigned char> mac;
    // A MAC that is not valid hex, or a product id too long for its one-byte length, writes
    // nothing and returns -1.
    if (!AutomationCodec::MacFromHex(device.mac, mac) || device.product_id.size() > 255) {
        return -1;
    }
    // The two results are or-ed, so the return is nonzero when either write failed.
    return AutomationCodec::WriteMac(out, mac) | out.WriteUTFOneByteLen(device.product_id);
}

size_t DeviceLength(const IAutomationHost::DeviceId& device)
{
    // Counts the bytes WriteDevice writes: a length byte, the MAC bytes (two hex digits each), a
    // length byte and the product id. A 12-digit MAC and an 8-character product id give 1 + 6 + 1
    // + 8 = 16.
    return 1 + device.mac.size() / 2 + 1 + device.product_id.size();
}

bool Writable(const IAutomationHost::DeviceId& device)
{
    std::vector<unsigned char> mac;
    // Makes the same checks as WriteDevice, ahead of writing, so that a count written first
    // matches the devices that follow it.
    return AutomationCodec::MacFromHex(device.mac, mac) && device.product_id.size() <= 255;
}

// A category's entry in a list's device block: its id, then at most 255 of
// its members.
void WriteDeviceEntry(unsigned id, const std::vector<IAutomationHost::DeviceId>& members, XByteBuf& entry)
{
    std::vector<const IAutomationHost::DeviceId*> listed;
    for (const IAutomationHost::DeviceId& member : members) {
        // Unwritable members are passed over and do not use up one of the 255 places.
        if (listed.size() < kMaxListedMembers && Writable(member)) {
            listed.push_back(&member);
        }
    }
    entry.WriteUInt32(id);
    // The cap above keeps the count within one byte.
    entry.WriteByte(static_cast<uint8_t>(listed.size()));
    for (const IAutomationHost::DeviceId* member : listed) {
        WriteDevice(entry, *member);
    }
}

} // namespace

const char* CategoryRequests::NameOf(int type)
{
    for (const Route& route : kRoutes) {
        if (route.type == type) {
            return route.name;
        }
    }
    return nullptr;
}

void CategoryRequests::Handle(int type, XByteBuf& in, AutomationResponse& out)
{
    for (const Route& route : kRoutes) {
        if (route.type == type) {
            (this->*route.handler)(in, out);
            return;
        }
    }
}

std::vector<IAutomationHost::DeviceId> CategoryRequests::SubDevices()
{
    IAutomationHost* host = automation_.Host();
    // With no host there are no sub-devices, so every member list comes out empty.
    return host ? host->ListSubDevices() : std::vector<DeviceId>();
}

std::vector<IAutomationHost::DeviceId> CategoryRequests::Members(unsigned category_id,
                                                                 const std::vector<DeviceId>& devices)
{
    std::vector<DeviceId> members;
    ModuleDatabase* store = automation_.Store();
    std::vector<ModuleDatabase::MemberRow> rows;
    // A missing store or a failed read gives an empty list, the same as a category with no
    // members.
    if (!store || store->GetCategoryMembers(category_id, rows) != 0) {
        return members;
    }
    // The result follows the order of devices, not of rows; rows for devices the host no longer
    // lists are left out.
    for (const DeviceId& device : devices) {
        for (const ModuleDatabase::MemberRow& row : rows) {
            if (row.mac == device.mac && row.product_id == device.product_id) {
                members.push_back(device);
                break;
            }
        }
    }
    return members;
}

bool CategoryRequests::FitsList(unsigned id, size_t length, unsigned new_parent_id)
{
    // The record's own length is checked first.
    if (length > kMaxRecord) {
        XLOG_ERROR("Category %u record of %zu bytes is larger than a list answer carries (%zu)", id, length,
                   kMaxRecord);
        return false;
    }
    ZarniCategoryManager& categories = automation_.Categories();
    ZarniCategory* parent = nullptr;
    // No parent, or a parent that is not found, leaves nothing more to check.
    if (new_parent_id == 0 || !categories.FindCategoryByID(new_parent_id, &parent)) {
        return true;
    }
    // The parent's record as it stands, plus four bytes for one more child.
    const size_t parent_length = categories.CategoryRecordLength(*parent) + 4;
    if (parent_length > kMaxRecord) {
        XLOG_ERROR("Category %u record would grow to %zu bytes, larger than a list answer carries (%zu)", new_parent_id,
                   parent_length, kMaxRecord);
        return false;
    }
    return true;
}

void CategoryRequests::ProcessTopicCategoryAdd(XByteBuf& in, AutomationResponse& out)
{
    uint32_t parent_id = in.ReadUInt32();
    uint8_t type = in.ReadByte();
    std::string name;
    const unsigned char* extend = nullptr;
    uint16_t extend_length = 0;
    // A short body is answered before the lock is taken.
    if (!ReadNameAndExtend(in, name, extend, extend_length)) {
        out.Result(kUnknown);
        return;
    }
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniCategoryManager& categories = automation_.Categories();
    // The checks run in this order, so a body with several faults gets the code of the first one.
    if (type > kMaxCategoryType) {
        out.Result(kBadType);
        return;
    }
    if (parent_id != 0 && !categories.FindCategoryByID(parent_id, nullptr)) {
        out.Result(kNoParent);
        return;
    }
    if (name.empty()) {
        out.Result(kNoName);
        return;
    }
    // A record too long for a list gets the same code as an empty name; the id 0 only appears in
    // the log.
    if (!FitsList(0, ZarniCategoryManager::CategoryRecordLength(name.size(), 0, extend_length), parent_id)) {
        out.Result(kNoName);
        return;
    }
    std::vector<unsigned> ids;
    categories.GetCategoryIDs(ids);
    const int64_t now = categories.Clock().Now();
    for (unsigned id : ids) {
        ZarniCategory* existing = nullptr;
        categories.FindCategoryByID(id, &existing);
        if (existing->GetName() != name || existing->GetParentCategoryID() != parent_id ||
            existing->GetCategoryType() != type) {
            continue;
        }
        // A repeat of the same add within kDuplicateWindowSeconds returns the earlier id, so a
        // resent request makes no second category. A category created 30 s ago has age 30 and its
        // id is returned. At 60 s or more, or with a creation date after now (negative age), a new
        // category is made.
        const int64_t age = now - AutomationClock::Parse(existing->GetCreateDate());
        if (age >= 0 && age < kDuplicateWindowSeconds) {
            out.Result(kOk);
            out.Out().WriteUInt32(existing->GetCategoryID());
            return;
        }
    }
    ZarniCategory* category = nullptr;
    // The new category is in memory before the store write; if the write fails it is removed again
    // so that memory and store agree.
    categories.NewCategory(static_cast<eGWCategoryType>(type), parent_id, &category);
    category->SetName(name);
    category->SetExtendData(extend, extend_length);
    const unsigned id = category->GetCategoryID();
    if (categories.InsertCategoryToDatabase(*category) != 0) {
        categories.DelCategoryByCategoryID(id);
        out.Result(kUnknown);
        return;
    }
    out.Result(kOk);
    out.Out().WriteUInt32(id);
}

void CategoryRequests::ProcessTopicCategoryUpdate(XByteBuf& in, AutomationResponse& out)
{
    uint32_t id = in.ReadUInt32();
    uint32_t parent_id = in.ReadUInt32();
    std::string name;
    const unsigned char* extend = nullptr;
    uint16_t extend_length = 0;
    if (!ReadNameAndExtend(in, name, extend, extend_length)) {
        out.Result(kUnknown);
        return;
    }
    XLOG_INFO("ProcessTopicCategoryUpdate name:%s,parentid:%d", name.c_str(), static_cast<int>(parent_id));
    if (name.empty()) {
        out.Result(kNoName);
        return;
    }
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniCategoryManager& categories = automation_.Categories();
    ZarniCategory* category = nullptr;
    if (!categories.FindCategoryByID(id, &category)) {
        out.Result(kUnknown);
        return;
    }
    // The changes go to a copy. The held category is overwritten only after the store accepts
    // them, so a refused or failed update leaves memory as it was.
    ZarniCategory changed = *category;
    changed.SetParentCategoryID(parent_id);
    changed.SetName(name);
    changed.SetExtendData(extend, extend_length);
    // The parent is checked for one more child only when it changes, because an unchanged parent
    // already counts this one.
    if (!FitsList(id, categories.CategoryRecordLength(changed),
                  parent_id != category->GetParentCategoryID() ? parent_id : 0)) {
        out.Result(kNoName);
        return;
    }
    if (categories.UpdateCategoryInDatabase(changed) != 0) {
        out.Result(kUnknown);
        return;
    }
    *category = changed;
    out.Result(kOk);
}

void CategoryRequests::ProcessTopicCategoryDel(XByteBuf& in, AutomationResponse& out)
{
    uint32_t id = in.ReadUInt32();
    if (in.HasError() || id == 0) {
        out.Result(kUnknown);
        return;
    }
    // Preset ids are refused before the lock is taken.
    if (id >= ZarniCategoryManager::kFirstPresetId && id <= ZarniCategoryManager::kLastPresetId) {
        out.Result(kPreset);
        return;
    }
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniCategoryManager& categories = automation_.Categories();
    std::vector<unsigned> children;
    // Only direct children are collected here.
    categories.GetCategoryIDsByParentID(id, children);
    // Children first; each goes from the store before it goes from memory,
    // so that a failure leaves both saying the same.
    for (unsigned child_id : children) {
        ZarniCategory* child = nullptr;
        categories.FindCategoryByID(child_id, &child);
        if (categories.DeleteCategoryFromDatabase(*child) != 0) {
            out.Result(kUnknown);
            return;
        }
        categories.DelCategoryByCategoryID(child_id);
    }
    ZarniCategory* category = nullptr;
    if (!categories.FindCategoryByID(id, &category) || categories.DeleteCategoryFromDatabase(*category) != 0) {
        out.Result(kUnknown);
        return;
    }
    categories.DelCategoryByCategoryID(id);
    out.Result(kOk);
}

void CategoryRequests::ProcessTopicCategoryDeviceAdd(XByteBuf& in, AutomationResponse& out)
{
    ChangeMembers(in, out, true);
}

void CategoryRequests::ProcessTopicCategoryDeviceDel(XByteBuf& in, AutomationResponse& out)
{
    ChangeMembers(in, out, false);
}

void CategoryRequests::ChangeMembers(XByteBuf& in, AutomationResponse& out, bool add)
{
    uint32_t category_id = in.ReadUInt32();
    uint8_t count = in.ReadByte();
    std::vector<DeviceId> named;
    for (int i = 0; i < count && !in.HasError(); ++i) {
        uint8_t frame_type = in.ReadByte();
        uint16_t frame_length = in.ReadUInt16();
        // A frame that claims more bytes than remain ends the request before anything is read from
        // it.
        if (in.HasError() || frame_length > in.Remaining()) {
            out.Result(kUnknown);
            return;
        }
        XByteBuf frame(frame_length, in.ReadBytes(frame_length), nullptr);
        frame.Rewind();
        DeviceId device;
        // Empty frames and frames of other types are skipped. Their bytes are already consumed, so
        // the next frame still starts in the right place.
        if (frame_length == 0 || frame_type != kDeviceFrame) {
            continue;
        }
        if (!ReadDevice(frame, device)) {
            out.Result(kUnknown);
            return;
        }
        named.push_back(device);
    }
    if (in.HasError()) {
        out.Result(kUnknown);
        return;
    }
    IAutomationHost* host = automation_.Host();
    std::vector<DeviceId> known;
    // Devices the host does not list are left out without an error, and so is every device when
    // there is no host; the answer is still 0 when none remain.
    for (const DeviceId& device : named) {
        if (host && host->HasSubDevice(device.product_id, device.mac)) {
            known.push_back(device);
        }
    }
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ModuleDatabase* store = automation_.Store();
    // Memberships are written one at a time. A failure answers 1 but leaves the earlier ones
    // written.
    for (const DeviceId& device : known) {
        int rc = !store ? ZARNI_ERR_DB_NOT_OPEN
                 : add  ? store->AddSubDeviceToCategory(device.product_id, device.mac, category_id)
                        : store->RemoveSubDeviceFromCategory(device.product_id, device.mac, category_id);
        if (rc != 0) {
            out.Result(kUnknown);
            return;
        }
    }
    out.Result(kOk);
}

void CategoryRequests::ProcessTopicCategoryDeviceGet(XByteBuf& in, AutomationResponse& out)
{
    XLOG_DEBUG("!!!!CategoryDeviceGet!!!!LEN:%d, PAYLOAD:%s", in.BufferSize(), in.GetBufferHex(false).c_str());
    uint32_t category_id = in.ReadUInt32();
    if (in.HasError()) {
        out.Result(kUnknown);
        return;
    }
    std::vector<DeviceId> members = Members(category_id, SubDevices());
    XLOG_INFO("CategoryDeviceGet!!!category_id:%d,count:%d", static_cast<int>(category_id),
              static_cast<int>(members.size()));
    out.Result(kOk);
    // One byte is kept for the count, which is written before the frames.
    size_t room = out.Room() - 1;
    std::vector<const DeviceId*> listed;
    for (const DeviceId& member : members) {
        // Each frame adds a type byte and a two-byte length, so a 16-byte device takes 19.
        const size_t length = 3 + DeviceLength(member);
        // The first member that no longer fits ends the list. The answer is therefore a leading
        // run of the members, without the unwritable ones.
        if (listed.size() == kMaxListedMembers || length > room) {
            break;
        }
        if (Writable(member)) {
            listed.push_back(&member);
            room -= length;
        }
    }
    XByteBuf& body = out.Out();
    body.WriteByte(static_cast<uint8_t>(listed.size()));
    for (const DeviceId* member : listed) {
        body.WriteByte(kDeviceFrame);
        body.WriteInt16(static_cast<int16_t>(DeviceLength(*member)));
        WriteDevice(body, *member);
    }
}

void CategoryRequests::ProcessTopicCategoryDeviceDatapointSet(XByteBuf& in, AutomationResponse& out)
{
    uint32_t category_id = in.ReadUInt32();
    // This byte is read and not used.
    in.ReadByte();
    std::map<std::string, XDeviceDataPoint> products;
    while (!in.HasError() && in.Remaining() > 0) {
        const int entry_start = in.BufferOffset();
        // The entry's 16-bit length is peeked. Zero ends the entries and the rest of the body is
        // ignored. Otherwise the offset goes back so ReadProductEntry reads the entry from its
        // start.
        if (in.ReadUInt16() == 0) {
            XLOG_ERROR("ZarniGatewayCore::ProcessTopicCategoryDeviceDatapointSet product payload length zeor");
            break;
        }
        in.SetOffset(entry_start);
        if (ZarniCategoryAction::ReadProductEntry(in, products) != 0) {
            out.Result(kUnknown);
            return;
        }
    }
    if (in.HasError()) {
        out.Result(kUnknown);
        return;
    }
    IAutomationHost* host = automation_.Host();
    // With no host the answer is 1; otherwise it follows the host's result.
    int rc = host ? host->ExecuteCategoryProductDataPoints(category_id, products) : ZARNI_ERR_NO_CORE;
    out.Result(rc == 0 ? kOk : kUnknown);
}

void CategoryRequests::ProcessTopicCategoryGet(XByteBuf& in, AutomationResponse& out)
{
    uint8_t count = in.ReadByte();
    std::vector<unsigned> asked;
    // A short body stops the loop; the error is caught together with the query below.
    for (int i = 0; i < count && !in.HasError(); ++i) {
        asked.push_back(in.ReadUInt32());
    }
    AutomationListQuery query;
    if (in.HasError() || !query.Read(in)) {
        out.Result(kUnknown);
        return;
    }
    // Every category is a candidate when the only id asked is kAllCategories, or when the query
    // has a JSON item. Otherwise only the asked ids are candidates, in the order asked, and
    // unknown ones are skipped.
    const bool every = (count == 1 && asked[0] == ZarniCategoryManager::kAllCategories) || query.HasJsonItem();
    const bool with_devices = (query.Flags() & kFlagDeviceLists) != 0;
    const unsigned limit = query.CategoryLimit();
    const unsigned offset = query.CategoryOffset();
    // Sub-devices are fetched through the host before the automation lock is taken.
    const std::vector<DeviceId> devices = SubDevices();

    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniCategoryManager& categories = automation_.Categories();
    std::vector<unsigned> candidates;
    if (every) {
        categories.GetCategoryIDs(candidates);
    } else {
        candidates = asked;
    }
    out.Result(kOk);
    XByteBuf records;
    XByteBuf block;
    uint16_t returned = 0;
    unsigned matches = 0;
    // The count, and the device block's marker, length and count.
    const size_t empty_room = out.Room() - 2 - (with_devices ? 5 : 0);
    size_t room = empty_room;
    for (unsigned id : candidates) {
        ZarniCategory* category = nullptr;
        if (!categories.FindCategoryByID(id, &category)) {
            continue;
        }
        std::vector<DeviceId> members = Members(id, devices);
        if (!query.MatchesCategory(*category, members)) {
            continue;
        }
        XByteBuf entry;
        if (with_devices) {
            WriteDeviceEntry(id, members, entry);
        }
        // A record and its device entry count together against the room.
        const size_t length = categories.CategoryRecordLength(*category) + static_cast<size_t>(entry.BufferLen());
        // A record too large even for an empty answer is passed over before it counts toward
        // offset, as if it did not match.
        if (length > empty_room) {
            XLOG_WARN("CategoryGet passes over category %u: its record of %zu bytes is larger than a list answer "
                      "carries",
                      id, length);
            continue;
        }
        // Matches up to offset are counted but skipped: with offset 10, the eleventh match is the
        // first one written.
        if (++matches <= offset) {
            continue;
        }
        // The list stops at the limit (0 means none), at the largest count 16 bits hold, or at the
        // first record that no longer fits.
        if ((limit != 0 && returned >= limit) || returned == 0xFFFF || length > room) {
            break;
        }
        room -= length;
        categories.WriteCategoryRecord(*category, records);
        block.WriteXBytes(entry);
        ++returned;
    }
    XByteBuf& body = out.Out();
    body.WriteInt16(static_cast<int16_t>(returned));
    body.WriteXBytes(records);
    // The device block is written only when at least one record was.
    if (with_devices && returned > 0) {
        body.WriteByte(1);
        // The block's length covers its count field and its entries.
        body.WriteInt16(static_cast<int16_t>(block.BufferLen() + 2));
        body.WriteInt16(static_cast<int16_t>(returned));
        body.WriteXBytes(block);
    }
}
