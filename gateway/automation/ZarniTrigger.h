#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "ZarniBaseAction.h"
#include "ZarniBaseCondition.h"

class XByteBuf;

// A local automation rule: a numbered, named record with conditions (which
// the trigger engine evaluates) and actions (which the gateway runs).
//
// No lock of its own: the automation lock of ZarniAutomation guards every
// trigger. Runs copy the actions out under that lock (CloneActions) and
// execute the copies after it is let go.
class ZarniTrigger {
public:
    // Counts travel in one byte, lengths in 16 bits.
    static constexpr size_t kMaxConditions = 255;
    static constexpr size_t kMaxActions = 255;
    static constexpr size_t kMaxExtendData = 65535;

    ZarniTrigger(uint32_t id, std::string create_date);
    virtual ~ZarniTrigger();
    ZarniTrigger(const ZarniTrigger&) = delete;
    ZarniTrigger& operator=(const ZarniTrigger&) = delete;

    uint32_t GetTriggerID() const { return id_; }
    bool IsEnable() const { return enable_; }
    void SetEnable(bool enable) { enable_ = enable; }
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetCreateDate() const { return create_date_; }
    void SetCreateDate(const std::string& date) { create_date_ = date; }
    // A length of 0 empties it.
    void SetExtendData(const unsigned char* bytes, uint16_t length);
    const std::vector<unsigned char>& GetExtendData() const { return extend_data_; }

    void ClearConditions() { conditions_.clear(); }
    void ClearActions() { actions_.clear(); }
    bool HaveCondition(eConditionType type) const;
    const std::vector<std::unique_ptr<ZarniBaseCondition>>& GetConditionList() const { return conditions_; }
    const std::vector<std::unique_ptr<ZarniBaseAction>>& GetActionList() const { return actions_; }
    std::vector<std::unique_ptr<ZarniBaseAction>> CloneActions() const;

    // Append and own; false (the element dropped) when the list is full.
    bool AddCondition(std::unique_ptr<ZarniBaseCondition> condition);
    bool AddAction(std::unique_ptr<ZarniBaseAction> action);
    // A new condition or action of that kind read from the body; an unknown
    // kind, or a body that does not read, adds nothing. True when added.
    bool AddConditionFromXByte(eConditionType type, XByteBuf& body, uint32_t now);
    bool AddActionFromXByte(eActionType type, XByteBuf& body);
    bool AddConditionFromJson(const Json::Value& object);
    bool AddActionFromJson(const Json::Value& object);

    // The body of an app's request: enable (true only for 1), name (an empty
    // one keeps the old), extend data (length 0 keeps the old), then
    // condition and action frames appended to the lists. All or nothing:
    // when any length runs past the body, ZARNI_ERR_MALFORMED and the
    // trigger is unchanged; otherwise 0.
    int ReadFromXByte(XByteBuf& body, uint32_t now);
    // From the condition count on: the condition frames, then the action
    // frames, appended; all or nothing as above.
    int ReadFrames(XByteBuf& body, uint32_t now);
    // The id, then the body. 0, or -1 when it cannot be written.
    int WriteToXBytes(XByteBuf& out) const;
    int WriteToJson(Json::Value& object, bool with_actions) const;
    // Rebuilds conditions and actions from "conditions" and "actions".
    int ReadFromJson(const Json::Value& object);

    static std::unique_ptr<ZarniBaseCondition> CreateCondition(int type);
    static std::unique_ptr<ZarniBaseAction> CreateAction(int type);

private:
    std::vector<std::unique_ptr<ZarniBaseAction>> actions_;
    std::vector<std::unique_ptr<ZarniBaseCondition>> conditions_;
    std::string name_;
    std::vector<unsigned char> extend_data_;
    std::string create_date_;
    bool enable_ = false;
    uint32_t id_;
};
