/*
 * Builds, stores and serializes a trigger's conditions and actions. CreateCondition and
 * CreateAction turn a kind number into a new element, and the Add*From* methods read that element
 * and append it under the 255 caps. The binary body is enable, name and extend data, then a
 * condition list and an action list. Each list is a count byte followed by frames of kind, 16-bit
 * length and body. ReadFrames parses into a scratch trigger so that a malformed body changes
 * nothing. The JSON form holds conditions, actions, id, name and enable only.
 */
#include "ZarniTrigger.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCategoryAction.h"
#include "ZarniDatapointAction.h"
#include "ZarniDateCondition.h"
#include "ZarniDateRangeCondition.h"
#include "ZarniDelayCondition.h"
#include "ZarniDelayRangeCondition.h"
#include "ZarniDelayTriggerCondition.h"
#include "ZarniLinkageAction.h"
#include "ZarniLinkageCondition.h"
#include "ZarniRepeatCondition.h"
#include "ZarniResult.h"

namespace {

// One frame of a body: kind, 16-bit length, body. False when the frame runs
// past the end.
bool ReadFrame(XByteBuf& in, uint8_t& kind, XByteBuf& frame)
{
    kind = in.ReadByte();
    uint16_t length = in.ReadUInt16();
    // The declared length is checked against the bytes left before any are taken, so a frame
    // claiming 300 bytes with 200 left fails instead of reading past the end.
    if (in.HasError() || length > in.Remaining()) {
        return false;
    }
    frame.SetBuffer(in.ReadBytes(length), length);
    // Rewinds so that the element's reads begin at the frame's first byte.
    frame.Rewind();
    return true;
}

template <typename Element>
int WriteFrames(XByteBuf& out, const std::vector<std::unique_ptr<Element>>& list, int (*kind)(const Element&))
{
    // Each element is first written to its own buffer so its length is known before the frame
    // header. Elements that fail to write, or that exceed 65535 bytes, are left out, and the count
    // byte counts only the elements kept.
    std::vector<XByteBuf> bodies;
    std::vector<int> kinds;
    for (const auto& element : list) {
        XByteBuf body;
        if (element->WriteToXByte(body) != 0 || body.BufferLen() > 0xFFFF) {
            continue;
        }
        bodies.push_back(std::move(body));
        kinds.push_back(kind(*element));
    }
    // The count fits one byte because AddCondition and AddAction, the only places the lists grow,
    // stop at 255.
    int rc = out.WriteByte(static_cast<uint8_t>(bodies.size()));
    for (size_t i = 0; i < bodies.size(); ++i) {
        rc |= out.WriteByte(static_cast<uint8_t>(kinds[i]));
        rc |= out.WriteInt16(static_cast<int16_t>(bodies[i].BufferLen()));
        // An empty body writes only its kind and a zero length; a frame whose buffer is empty is
        // skipped when read back.
        if (bodies[i].BufferLen() > 0) {
            rc |= out.WriteXBytes(bodies[i]);
        }
    }
    return rc;
}

int ConditionKind(const ZarniBaseCondition& condition) { return condition.GetConditionType(); }
int ActionKind(const ZarniBaseAction& action) { return action.GetActionType(); }

} // namespace

ZarniTrigger::ZarniTrigger(uint32_t id, std::string create_date) : create_date_(std::move(create_date)), id_(id) {}

ZarniTrigger::~ZarniTrigger() = default;

void ZarniTrigger::SetExtendData(const unsigned char* bytes, uint16_t length)
{
    // A null pointer or a zero length clears the data; otherwise the bytes are copied and replace
    // what was there.
    if (!bytes || length == 0) {
        extend_data_.clear();
        return;
    }
    extend_data_.assign(bytes, bytes + length);
}

bool ZarniTrigger::HaveCondition(eConditionType type) const
{
    for (const auto& condition : conditions_) {
        if (condition->GetConditionType() == type) {
            return true;
        }
    }
    return false;
}

std::vector<std::unique_ptr<ZarniBaseAction>> ZarniTrigger::CloneActions() const
{
    std::vector<std::unique_ptr<ZarniBaseAction>> copies;
    copies.reserve(actions_.size());
    for (const auto& action : actions_) {
        // Each copy comes from the action's own Clone, so the result keeps each action's concrete
        // kind.
        copies.push_back(action->Clone());
    }
    return copies;
}

bool ZarniTrigger::AddCondition(std::unique_ptr<ZarniBaseCondition> condition)
{
    // Null elements are refused as well as a 256th. A refused element is destroyed when the
    // argument goes out of scope.
    if (!condition || conditions_.size() >= kMaxConditions) {
        return false;
    }
    conditions_.push_back(std::move(condition));
    return true;
}

bool ZarniTrigger::AddAction(std::unique_ptr<ZarniBaseAction> action)
{
    if (!action || actions_.size() >= kMaxActions) {
        return false;
    }
    actions_.push_back(std::move(action));
    return true;
}

std::unique_ptr<ZarniBaseCondition> ZarniTrigger::CreateCondition(int type)
{
    // Unknown kinds give null, which the Add*From* methods turn into false.
    switch (type) {
    case E_CONDITION_DELAY:
        return std::make_unique<ZarniDelayCondition>();
    case E_CONDITION_REPEAT:
        return std::make_unique<ZarniRepeatCondition>();
    case E_CONDITION_DELAY_RANGE:
        return std::make_unique<ZarniDelayRangeCondition>();
    case E_CONDITION_LINKAGE:
        return std::make_unique<ZarniLinkageCondition>();
    case E_CONDITION_DATE:
        return std::make_unique<ZarniDateCondition>();
    case E_CONDITION_DATE_RANGE:
        return std::make_unique<ZarniDateRangeCondition>();
    case E_CONDITION_DELAY_TRIGGER:
        return std::make_unique<ZarniDelayTriggerCondition>();
    default:
        return nullptr;
    }
}

std::unique_ptr<ZarniBaseAction> ZarniTrigger::CreateAction(int type)
{
    switch (type) {
    case E_ACTION_DATAPOINT:
        return std::make_unique<ZarniDatapointAction>();
    case E_ACTION_CATEGORY:
        return std::make_unique<ZarniCategoryAction>();
    case E_ACTION_LINKAGE:
        return std::make_unique<ZarniLinkageAction>();
    default:
        return nullptr;
    }
}

bool ZarniTrigger::AddConditionFromXByte(eConditionType type, XByteBuf& body, uint32_t now)
{
    std::unique_ptr<ZarniBaseCondition> condition = CreateCondition(type);
    if (!condition || condition->ReadFromXByte(body) != 0) {
        return false;
    }
    // Only the binary path stamps the time; on the JSON path, delay conditions take their stamp
    // from "create".
    condition->StampCreateTime(now);
    return AddCondition(std::move(condition));
}

bool ZarniTrigger::AddActionFromXByte(eActionType type, XByteBuf& body)
{
    std::unique_ptr<ZarniBaseAction> action = CreateAction(type);
    if (!action || action->ReadFromXByte(body) != 0) {
        return false;
    }
    return AddAction(std::move(action));
}

bool ZarniTrigger::AddConditionFromJson(const Json::Value& object)
{
    if (!object.isObject() || !object.isMember("type")) {
        XLOG_WARN("ZarniTrigger::%s json has no type", "AddConditionFromJson");
        return false;
    }
    // A type that is not an integer is looked up as 0.
    std::unique_ptr<ZarniBaseCondition> condition =
        CreateCondition(object["type"].isInt() ? object["type"].asInt() : 0);
    if (!condition || condition->ReadFromJson(object) != 0) {
        return false;
    }
    return AddCondition(std::move(condition));
}

bool ZarniTrigger::AddActionFromJson(const Json::Value& object)
{
    if (!object.isObject() || !object.isMember("type")) {
        XLOG_WARN("ZarniTrigger::%s json has no type", "AddActionFromJson");
        return false;
    }
    std::unique_ptr<ZarniBaseAction> action = CreateAction(object["type"].isInt() ? object["type"].asInt() : 0);
    if (!action || action->ReadFromJson(object) != 0) {
        return false;
    }
    return AddAction(std::move(action));
}

int ZarniTrigger::ReadFromXByte(XByteBuf& body, uint32_t now)
{
    // Every field is read into locals first; the trigger changes only after the frames have
    // parsed.
    uint8_t enable = body.ReadByte();
    std::string name = body.ReadUTF();
    uint16_t extend_length = body.ReadUInt16();
    // For example, an extend length of 10 with 6 bytes left returns ZARNI_ERR_MALFORMED before
    // ReadBytes runs.
    if (body.HasError() || extend_length > body.Remaining()) {
        return ZARNI_ERR_MALFORMED;
    }
    const unsigned char* extend = body.ReadBytes(extend_length);
    // The frames come last: once they read, the whole body did.
    int rc = ReadFrames(body, now);
    if (rc != 0) {
        return rc;
    }
    // Only a byte of exactly 1 enables; 0 or 2 disables.
    enable_ = enable == 1;
    if (!name.empty()) {
        name_ = name;
    }
    if (extend_length > 0) {
        SetExtendData(extend, extend_length);
    }
    return 0;
}

int ZarniTrigger::ReadFrames(XByteBuf& body, uint32_t now)
{
    // Read into a scratch trigger first: either every frame fits, or
    // nothing is added.
    ZarniTrigger scratch(id_, create_date_);
    // List 0 holds conditions and list 1 holds actions; each begins with its own count byte.
    for (int list = 0; list < 2; ++list) {
        uint8_t count = body.ReadByte();
        if (body.HasError()) {
            return ZARNI_ERR_MALFORMED;
        }
        for (int i = 0; i < count; ++i) {
            uint8_t kind = 0;
            XByteBuf frame;
            // A frame that overruns the body aborts the whole read, and the scratch trigger is
            // discarded.
            if (!ReadFrame(body, kind, frame)) {
                return ZARNI_ERR_MALFORMED;
            }
            if (frame.BufferSize() == 0) {
                continue;
            }
            if (list == 0) {
                // Frames of unknown kind, or whose body fails to parse, are dropped silently and
                // do not count as malformed, so the read still succeeds with fewer elements.
                scratch.AddConditionFromXByte(static_cast<eConditionType>(kind), frame, now);
            } else {
                scratch.AddActionFromXByte(static_cast<eActionType>(kind), frame);
            }
        }
    }
    // Moves the scratch elements onto the end of the real lists; any element beyond the 255 cap is
    // dropped there.
    for (auto& condition : scratch.conditions_) {
        AddCondition(std::move(condition));
    }
    for (auto& action : scratch.actions_) {
        AddAction(std::move(action));
    }
    return 0;
}

int ZarniTrigger::WriteToXBytes(XByteBuf& out) const
{
    // Checked before any byte is written, so a failure leaves out untouched; a name over 65535
    // bytes cannot carry a 16-bit length.
    if (name_.size() > 0xFFFF || extend_data_.size() > kMaxExtendData) {
        return -1;
    }
    // The id leads here, while ReadFromXByte starts at the enable byte and never reads an id.
    int rc = out.WriteUInt32(id_);
    rc |= out.WriteByte(enable_ ? 1 : 0);
    rc |= out.WriteUTF(name_);
    rc |= out.WriteInt16(static_cast<int16_t>(extend_data_.size()));
    if (!extend_data_.empty()) {
        rc |= AutomationCodec::WriteBytes(out, extend_data_.data(), extend_data_.size());
    }
    rc |= WriteFrames(out, conditions_, ConditionKind);
    rc |= WriteFrames(out, actions_, ActionKind);
    // A nonzero bit from any of the writes becomes -1.
    return rc == 0 ? 0 : -1;
}

int ZarniTrigger::WriteToJson(Json::Value& object, bool with_actions) const
{
    // With with_actions false, "actions" is still written as an empty array. Extend data and
    // create date are never written to JSON.
    Json::Value conditions(Json::arrayValue);
    for (const auto& condition : conditions_) {
        Json::Value element(Json::objectValue);
        condition->WriteToJson(element);
        conditions.append(element);
    }
    Json::Value actions(Json::arrayValue);
    if (with_actions) {
        for (const auto& action : actions_) {
            Json::Value element(Json::objectValue);
            action->WriteToJson(element);
            actions.append(element);
        }
    }
    object["conditions"] = conditions;
    object["actions"] = actions;
    object["trigger_id"] = id_;
    object["name"] = name_;
    object["enable"] = enable_;
    return 0;
}

int ZarniTrigger::ReadFromJson(const Json::Value& object)
{
    // Both lists are emptied first, so a non-object clears them and still returns 0. Elements that
    // cannot be built are skipped. Id, name, enable, date and extend data keep their values.
    ClearConditions();
    ClearActions();
    if (!object.isObject()) {
        return 0;
    }
    if (object["conditions"].isArray()) {
        for (const Json::Value& element : object["conditions"]) {
            AddConditionFromJson(element);
        }
    }
    if (object["actions"].isArray()) {
        for (const Json::Value& element : object["actions"]) {
            AddActionFromJson(element);
        }
    }
    return 0;
}
