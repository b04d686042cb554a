/*
 * Serves the gateway's trigger requests. Handle finds the payload type in kRoutes and calls its
 * handler. The handler reads a binary request, reads or changes automation_'s trigger set under
 * automation_.Lock(), and writes a result byte and any body into the AutomationResponse. Most
 * handlers parse their fixed fields before taking the lock and answer kRejected when fields run
 * short. A trigger is added or updated only after FitsList shows that its record can still be
 * returned by a list answer.
 */
#include "TriggerRequests.h"

#include <algorithm>
#include <map>

#include "AutomationListQuery.h"
#include "AutomationPayloadType.h"
#include "AutomationResponse.h"
#include "AutomationTrace.h"
#include "JsonText.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniCore_Utils.h"
#include "ZarniLinkageAction.h"
#include "ZarniResult.h"

namespace {

constexpr uint8_t kOk = 0;
constexpr uint8_t kRejected = 1;
// Frame types inside a multi-trigger request; handlers pass over frames of any other type.
constexpr uint8_t kNewTriggerFrame = 1;
constexpr uint8_t kUpdateTriggerFrame = 2;
// A list answer's count is one byte, so it holds at most 255 records.
constexpr size_t kMaxListed = 255;
// A linkage action naming one trigger: kind, body length, id count, id.
constexpr size_t kLinkageActionLength = 1 + 2 + 1 + 4;

// One payload type, with its name for logs and the member function that serves it.
struct Route {
    int type;
    const char* name;
    void (TriggerRequests::*handler)(XByteBuf&, AutomationResponse&);
};

const Route kRoutes[] = {
    {E_GW_PAYLOAD_TRIGGER_ADD, "E_GW_PAYLOAD_TRIGGER_ADD", &TriggerRequests::ProcessTopicTriggerAdd},
    {E_GW_PAYLOAD_TRIGGER_DEL, "E_GW_PAYLOAD_TRIGGER_DEL", &TriggerRequests::ProcessTopicTriggerDel},
    {E_GW_PAYLOAD_TRIGGER_UPDATE, "E_GW_PAYLOAD_TRIGGER_UPDATE", &TriggerRequests::ProcessTopicTriggerUpdate},
    {E_GW_PAYLOAD_TRIGGER_GET, "E_GW_PAYLOAD_TRIGGER_GET", &TriggerRequests::ProcessTopicTriggerGet},
    {E_GW_PAYLOAD_TRIGGER_EXECUTE, "E_GW_PAYLOAD_TRIGGER_EXECUTE", &TriggerRequests::ProcessTopicTriggerExecute},
    {E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK, "E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK",
     &TriggerRequests::ProcessTopicTriggerAddAndAutoLink},
    {E_GW_PAYLOAD_TRIGGER_BATCH_DEL, "E_GW_PAYLOAD_TRIGGER_BATCH_DEL", &TriggerRequests::ProcessTopicTriggerBatchDel},
    {E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE, "E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE",
     &TriggerRequests::ProcessTopicTriggerBatchUpdate},
    {E_GW_PAYLOAD_AUTOMATION_TRACE_GET, "E_GW_PAYLOAD_AUTOMATION_TRACE_GET",
     &TriggerRequests::ProcessTopicAutomationTraceGet},
};

// Hex of the bytes not yet read, for logging. in is const, so its read position stays where it
// was.
std::string RestHex(const XByteBuf& in)
{
    return ZarniCore_Utils::GetBufHex(in.BufferPtr() + in.BufferOffset(), in.Remaining(), false, false);
}

} // namespace

const char* TriggerRequests::NameOf(int type)
{
    for (const Route& route : kRoutes) {
        if (route.type == type) {
            return route.name;
        }
    }
    return nullptr;
}

// A type that kRoutes lacks reaches no handler, so nothing at all is written to out.
void TriggerRequests::Handle(int type, XByteBuf& in, AutomationResponse& out)
{
    for (const Route& route : kRoutes) {
        if (route.type == type) {
            (this->*route.handler)(in, out);
            return;
        }
    }
}

// Reads a type byte and a 16-bit length, then takes that many bytes as frame; header_in_length is
// the least the frame must hold. For example, with 20 bytes left, length 16 gives a 16-byte frame
// and leaves 4, while length 24 fails, as does length 3 with header_in_length 4. On false, in has
// already moved past the header.
bool TriggerRequests::ReadFrame(XByteBuf& in, uint8_t& type, XByteBuf& frame, int header_in_length)
{
    type = in.ReadByte();
    uint16_t length = in.ReadUInt16();
    if (in.HasError()) {
        return false;
    }
    XLOG_INFO("trigger_frame_type : %d , trigger_frame_length : %d", type, length);
    if (length < header_in_length || length - header_in_length > in.Remaining() - header_in_length) {
        XLOG_ERROR("Trigger frame length is larger than remanent payload length");
        XLOG_ERROR("trigger_frame_length:%d ,remanent payload length:%d", length, in.Remaining());
        return false;
    }
    frame.SetBuffer(in.ReadBytes(length), length);
    frame.Rewind();
    return true;
}

// Serialises the trigger only to measure it. The result is true when the record plus reserve bytes
// still to be added stays within kMaxRecord, and false as well when the trigger cannot be written.
bool TriggerRequests::FitsList(const ZarniTrigger& trigger, size_t reserve)
{
    XByteBuf record;
    if (trigger.WriteToXBytes(record) == 0 && static_cast<size_t>(record.BufferLen()) + reserve <= kMaxRecord) {
        return true;
    }
    XLOG_ERROR("Trigger %u record of %d bytes (and %zu to come) is larger than a list answer carries (%zu)",
               trigger.GetTriggerID(), record.BufferLen(), reserve, kMaxRecord);
    return false;
}

void TriggerRequests::ProcessTopicTriggerAdd(XByteBuf& in, AutomationResponse& out)
{
    XLOG_INFO("Trigger add payload %s", RestHex(in).c_str());
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    std::unique_ptr<ZarniTrigger> created;
    ZarniTrigger* existing = nullptr;
    uint32_t drawn = 0;
    int rc = triggers.ReadNewTrigger(in, created, &existing, drawn);
    uint32_t id = 0;
    uint8_t result = kRejected;
    // The answer is always a result byte and a 4-byte id. A duplicate answers kRejected with the
    // existing trigger's id. An id collision or a failed store answers id 0. A record too large,
    // or an unreadable payload, answers drawn.
    if (rc == ZarniTriggerManager::kCreated && !FitsList(*created, 0)) {
        id = drawn;
    } else if (rc == ZarniTriggerManager::kCreated) {
        id = created->GetTriggerID();
        std::vector<std::unique_ptr<ZarniTrigger>> list;
        list.push_back(std::move(created));
        if (triggers.AddTriggers(list) == 0) {
            result = kOk;
        } else {
            id = 0;
        }
    } else if (rc == ZarniTriggerManager::kDuplicate) {
        id = existing->GetTriggerID();
    } else if (rc == ZarniTriggerManager::kIdCollision) {
        XLOG_ERROR("TriggerAdd create Fail!");
    } else {
        XLOG_ERROR("Trigger parse from bytes error !");
        id = drawn;
    }
    out.Result(result);
    out.Out().WriteUInt32(id);
}

void TriggerRequests::ProcessTopicTriggerAddAndAutoLink(XByteBuf& in, AutomationResponse& out)
{
    XLOG_INFO("Trigger add and auto link payload %s", RestHex(in).c_str());
    // A link of 1 chains the new triggers; count is the number of frames that follow.
    uint8_t link = in.ReadByte();
    uint8_t count = in.ReadByte();
    if (in.HasError()) {
        out.Result(kRejected);
        return;
    }
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    std::vector<std::unique_ptr<ZarniTrigger>> kept;
    for (int i = 0; i < count; ++i) {
        uint8_t type = 0;
        XByteBuf frame;
        // A bad frame header rejects the whole request with no body; nothing has been stored yet.
        if (!ReadFrame(in, type, frame, 0)) {
            out.Result(kRejected);
            return;
        }
        if (type != kNewTriggerFrame) {
            continue;
        }
        std::unique_ptr<ZarniTrigger> created;
        uint32_t drawn = 0;
        int rc = triggers.ReadNewTrigger(frame, created, nullptr, drawn);
        // Triggers in kept are not yet in the set, so a drawn id equal to one of theirs is checked
        // here, and that trigger is dropped.
        const bool taken = std::any_of(kept.begin(), kept.end(),
                                       [drawn](const auto& trigger) { return trigger->GetTriggerID() == drawn; });
        // Other outcomes, such as duplicates, drop the frame without a log. When link is 1,
        // FitsList reserves room for the linkage action added below.
        if (rc == ZARNI_ERR_MALFORMED) {
            XLOG_ERROR("Trigger parse from bytes error !");
        } else if (rc == ZarniTriggerManager::kCreated && !taken &&
                   FitsList(*created, link == 1 ? kLinkageActionLength : 0)) {
            kept.push_back(std::move(created));
        }
    }
    if (link == 1) {
        // Each kept trigger except the last gets an action naming the next one. With ids 11, 12
        // and 13, 11 links to 12 and 12 links to 13.
        for (size_t i = 0; i + 1 < kept.size(); ++i) {
            kept[i]->AddAction(
                std::make_unique<ZarniLinkageAction>(std::vector<uint32_t>{kept[i + 1]->GetTriggerID()}));
        }
    }
    std::vector<uint32_t> ids;
    for (const auto& trigger : kept) {
        ids.push_back(trigger->GetTriggerID());
    }
    // When nothing is kept or the store fails, the answer is kRejected with a count of 0. On
    // success the count is followed by each 4-byte id, in request order.
    if (kept.empty() || triggers.AddTriggers(kept) != 0) {
        out.Result(kRejected);
        out.Out().WriteByte(0);
        return;
    }
    out.Result(kOk);
    out.Out().WriteByte(static_cast<uint8_t>(ids.size()));
    for (uint32_t id : ids) {
        out.Out().WriteUInt32(id);
    }
}

void TriggerRequests::ProcessTopicTriggerUpdate(XByteBuf& in, AutomationResponse& out)
{
    // The request holds the id, the enable flag, one skipped byte, a name with a byte length, and
    // extend data with a 16-bit length. ReadFrames reads the rest.
    uint32_t id = in.ReadUInt32();
    uint8_t enable = in.ReadByte();
    in.ReadByte();
    std::string name = in.ReadUTFByteLen();
    uint16_t extend_length = in.ReadUInt16();
    if (in.HasError() || extend_length > in.Remaining()) {
        out.Result(kRejected);
        return;
    }
    const unsigned char* extend = in.ReadBytes(extend_length);
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniTrigger* trigger = nullptr;
    if (!triggers.FindTrigger(id, &trigger)) {
        out.Result(kRejected);
        return;
    }
    // A new trigger with the same id and creation date replaces the old one whole; an empty name
    // keeps the old name.
    auto changed = std::make_unique<ZarniTrigger>(id, trigger->GetCreateDate());
    changed->SetName(name.empty() ? trigger->GetName() : name);
    changed->SetExtendData(extend, extend_length);
    changed->SetEnable(enable != 0);
    if (changed->ReadFrames(in, static_cast<uint32_t>(triggers.Clock().Now())) != 0 || !FitsList(*changed, 0)) {
        out.Result(kRejected);
        return;
    }
    std::vector<std::unique_ptr<ZarniTrigger>> list;
    list.push_back(std::move(changed));
    // Only one trigger was given, so its code is at [0]. The answer has no body.
    out.Result(triggers.ReplaceTriggers(list)[0] == 0 ? kOk : kRejected);
}

void TriggerRequests::ProcessTopicTriggerDel(XByteBuf& in, AutomationResponse& out)
{
    uint32_t id = in.ReadUInt32();
    if (in.HasError() || (id >= ZarniTriggerManager::kFirstPresetId && id <= ZarniTriggerManager::kLastPresetId)) {
        out.Result(kRejected);
        return;
    }
    std::lock_guard<std::mutex> guard(automation_.Lock());
    std::vector<uint32_t> removed;
    int rc = automation_.Triggers().DeleteTriggers({id}, removed);
    // An id not in the set removes nothing and is answered kRejected.
    out.Result(rc == 0 && !removed.empty() ? kOk : kRejected);
}

void TriggerRequests::ProcessTopicTriggerBatchDel(XByteBuf& in, AutomationResponse& out)
{
    uint8_t count = in.ReadByte();
    std::vector<uint32_t> ids;
    // Reading stops at the first short field, and a short list rejects the request.
    for (int i = 0; i < count && !in.HasError(); ++i) {
        ids.push_back(in.ReadUInt32());
    }
    if (in.HasError()) {
        out.Result(kRejected);
        return;
    }
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    std::vector<uint32_t> listed;
    uint8_t result = kRejected;
    std::string list_text;
    for (uint32_t id : ids) {
        if (id >= ZarniTriggerManager::kFirstPresetId && id <= ZarniTriggerManager::kLastPresetId) {
            continue;
        }
        if (!triggers.FindTrigger(id, nullptr)) {
            XLOG_ERROR("Trigger Batch Del error!triggerid : %u ", id);
            result = kRejected;
            continue;
        }
        listed.push_back(id);
        list_text += ZarniCore_Utils::string_format(list_text.empty() ? "%u" : ",%u", id);
        // result follows the last id that is not a preset. Ids 5 (present) then 9 (absent) answer
        // kRejected although 5 is deleted, while 9 then 5 answer kOk.
        result = kOk;
    }
    XLOG_INFO("trigger batch del list: %s", list_text.c_str());
    std::vector<uint32_t> removed;
    // With no id to delete, rc is an error code, so the answer is kRejected.
    int rc = listed.empty() ? ZARNI_ERR_NULL_MESSAGE : triggers.DeleteTriggers(listed, removed);
    XLOG_INFO("batch delete result code : %d,db result code: %d", result, rc);
    out.Result(rc == 0 ? result : kRejected);
}

void TriggerRequests::ProcessTopicTriggerBatchUpdate(XByteBuf& in, AutomationResponse& out)
{
    uint8_t count = in.ReadByte();
    if (in.HasError()) {
        out.Result(kRejected);
        return;
    }
    XLOG_INFO("trigger_size : %d payload_len : %d", count, in.Remaining());
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    // Each frame's result, and the trigger it updated (0 for none).
    std::vector<uint8_t> results;
    std::vector<uint32_t> updated;
    std::map<uint32_t, std::unique_ptr<ZarniTrigger>> copies;
    const uint32_t now = static_cast<uint32_t>(triggers.Clock().Now());
    for (int i = 0; i < count; ++i) {
        uint8_t type = 0;
        XByteBuf frame;
        // Each frame must hold at least its 4-byte trigger id. A bad frame rejects the whole
        // request with no body, and no copy has been stored yet.
        if (!ReadFrame(in, type, frame, 4)) {
            out.Result(kRejected);
            return;
        }
        if (type != kUpdateTriggerFrame) {
            continue;
        }
        uint32_t id = frame.ReadUInt32();
        XLOG_INFO("trigger_id : %d ", static_cast<int>(id));
        ZarniTrigger* trigger = nullptr;
        if (!triggers.FindTrigger(id, &trigger)) {
            XLOG_WARN("Trigger id: %u is not exist", id);
            results.push_back(kRejected);
            updated.push_back(0);
            continue;
        }
        // A second frame for the same trigger goes on from the first's.
        auto earlier = copies.find(id);
        // The handler changes a copy of the set's trigger, or of this request's earlier copy, so
        // the set stays untouched until ReplaceTriggers. Conditions and actions are cleared
        // because the frame body supplies them again.
        std::unique_ptr<ZarniTrigger> next =
            triggers.CopyTrigger(earlier != copies.end() ? *earlier->second : *trigger);
        next->ClearActions();
        next->ClearConditions();
        // body covers the bytes after the id, so ReadFromXByte starts at its first byte.
        XByteBuf body(frame.Remaining(), frame.BufferPtr() + frame.BufferOffset(), nullptr);
        body.Rewind();
        if (next->ReadFromXByte(body, now) != 0) {
            XLOG_ERROR("Trigger parse from bytes error !");
            results.push_back(kRejected);
            updated.push_back(0);
            continue;
        }
        if (!FitsList(*next, 0)) {
            results.push_back(kRejected);
            updated.push_back(0);
            continue;
        }
        XLOG_INFO("Update Trigger %d success", static_cast<int>(id));
        copies[id] = std::move(next);
        results.push_back(kOk);
        updated.push_back(id);
    }
    std::vector<uint32_t> ids;
    std::vector<std::unique_ptr<ZarniTrigger>> replacements;
    // The map gives one replacement per trigger in ascending id order, so stored[k] belongs to
    // ids[k]. For example, frames for 7, 3 and 7 give ids [3, 7]; if stored is [0, -1], frames one
    // and three become kRejected.
    for (auto& [id, copy] : copies) {
        ids.push_back(id);
        replacements.push_back(std::move(copy));
    }
    std::vector<int> stored = triggers.ReplaceTriggers(replacements);
    // A trigger that could not be stored stays as it was: every frame that
    // updated it failed.
    for (size_t i = 0; i < results.size(); ++i) {
        auto it = std::find(ids.begin(), ids.end(), updated[i]);
        if (it != ids.end() && stored[static_cast<size_t>(it - ids.begin())] != 0) {
            results[i] = kRejected;
        }
    }
    // The request succeeds when any frame did. The body is a count, then one result byte per
    // update frame in request order; there are at most 255, since count is one byte.
    const bool any = std::find(results.begin(), results.end(), kOk) != results.end();
    out.Result(any ? kOk : kRejected);
    out.Out().WriteByte(static_cast<uint8_t>(results.size()));
    for (size_t i = 0; i < results.size(); ++i) {
        XLOG_INFO("_result_code : %d", results[i]);
        XLOG_INFO("update_trigger_result_code[%d] : %d", static_cast<int>(i), results[i]);
        out.Out().WriteByte(results[i]);
    }
}

void TriggerRequests::ProcessTopicTriggerExecute(XByteBuf& in, AutomationResponse& out)
{
    uint32_t id = in.ReadUInt32();
    if (in.HasError()) {
        out.Result(kRejected);
        return;
    }
    // The result byte is ExecuteForApp's return value cut down to one byte.
    out.Result(static_cast<uint8_t>(automation_.Triggers().ExecuteForApp(id)));
}

void TriggerRequests::ProcessTopicTriggerGet(XByteBuf& in, AutomationResponse& out)
{
    AutomationListQuery query;
    if (!query.Read(in)) {
        out.Result(kRejected);
        return;
    }
    const int offset = query.TriggerOffset();
    const int limit = query.TriggerLimit();
    XLOG_INFO("TriggerGet query params %s", query.Text().c_str());
    XLOG_INFO("TriggerGet queryParams offset:%d limit:%d flag:%d", offset, limit, query.Flags());
    ZarniTriggerManager& triggers = automation_.Triggers();
    std::lock_guard<std::mutex> guard(automation_.Lock());
    out.Result(kOk);
    XByteBuf records;
    // One byte of the answer's room is kept for the count.
    size_t room = out.Room() - 1;
    int returned = 0;
    int matches = 0;
    for (int i = 0; i < triggers.GetTriggerCount(); ++i) {
        ZarniTrigger* trigger = nullptr;
        triggers.GetTrigger(i, &trigger);
        if (!query.MatchesTrigger(*trigger)) {
            continue;
        }
        XByteBuf record;
        if (trigger->WriteToXBytes(record) != 0 || static_cast<size_t>(record.BufferLen()) > kMaxRecord) {
            XLOG_WARN("TriggerGet passes over trigger %u: its record of %d bytes is larger than a list answer carries",
                      trigger->GetTriggerID(), record.BufferLen());
            continue;
        }
        // offset counts only matching triggers whose record fits, so skipped triggers do not use
        // it up.
        if (++matches <= offset) {
            continue;
        }
        // A limit of 0 or less sets no limit. Each record takes its size plus a 2-byte length.
        // With 100 bytes of room and 40-byte records, two fit in 84 bytes, and the third ends the
        // list.
        if ((limit > 0 && returned >= limit) || static_cast<size_t>(returned) == kMaxListed ||
            static_cast<size_t>(record.BufferLen()) + 2 > room) {
            break;
        }
        room -= static_cast<size_t>(record.BufferLen()) + 2;
        records.WriteInt16(static_cast<int16_t>(record.BufferLen()));
        records.WriteXBytes(record);
        ++returned;
    }
    XLOG_INFO("TriggerGet result count:%d", returned);
    out.Out().WriteByte(static_cast<uint8_t>(returned));
    out.Out().WriteXBytes(records);
}

void TriggerRequests::ProcessTopicAutomationTraceGet(XByteBuf& in, AutomationResponse& out)
{
    AutomationListQuery query;
    if (!query.Read(in)) {
        out.Result(kRejected);
        return;
    }
    const Json::Value& tid = query.Query()["tid"];
    // A tid that is missing or not an unsigned integer passes 0 to Find. Offsets and limits that
    // are not positive also pass 0.
    const uint32_t trigger_id = tid.isUInt() ? tid.asUInt() : 0;
    const int offset = query.TriggerOffset();
    const int limit = query.TriggerLimit();
    std::vector<AutomationTrace::Run> runs = automation_.Triggers().Trace().Find(
        trigger_id, offset > 0 ? static_cast<size_t>(offset) : 0, limit > 0 ? static_cast<size_t>(limit) : 0);
    out.Result(kOk);
    const size_t room = out.Room() - 2;
    Json::Value answer;
    Json::Value& list = answer["runs"] = Json::Value(Json::arrayValue);
    std::string text = JsonText::Compact(answer);
    for (const AutomationTrace::Run& run : runs) {
        list.append(AutomationTrace::ToJson(run));
        // The whole answer is serialised again after each run. On overflow the text of the earlier
        // runs stays, so only whole runs are sent, in the order Find gave them; if even the first
        // does not fit, the empty list is sent.
        std::string longer = JsonText::Compact(answer);
        if (longer.size() > room) {
            break;
        }
        text.swap(longer);
    }
    out.Out().WriteUTF(text);
}
