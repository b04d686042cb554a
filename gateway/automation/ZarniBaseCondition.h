#pragma once

#include <cstdint>

#include <json/value.h>

class XByteBuf;

enum eConditionType : int {
    E_CONDITION_NONE = 0,
    E_CONDITION_DELAY = 1,
    E_CONDITION_REPEAT = 2,
    E_CONDITION_DELAY_RANGE = 3,
    E_CONDITION_LINKAGE = 4,
    E_CONDITION_DATE = 5,
    E_CONDITION_DATE_RANGE = 6,
    E_CONDITION_DELAY_TRIGGER = 7,
};

// One condition of a trigger. The gateway gives the values no meaning (the
// trigger engine does); it keeps them, returns them to apps and hands them
// to the engine unchanged.
//
// No lock of its own: it belongs to a trigger, guarded as its trigger is.
class ZarniBaseCondition {
public:
    explicit ZarniBaseCondition(eConditionType type) : type_(type) {}
    virtual ~ZarniBaseCondition() = default;
    ZarniBaseCondition(const ZarniBaseCondition&) = delete;
    ZarniBaseCondition& operator=(const ZarniBaseCondition&) = delete;

    eConditionType GetConditionType() const { return type_; }

    // body holds exactly the condition's body, cursor at its start. 0, or
    // ZARNI_ERR_MALFORMED when a field does not fit.
    virtual int ReadFromXByte(XByteBuf& body) = 0;
    // The body only (no kind or length). 0, or -1 when it cannot be written.
    virtual int WriteToXByte(XByteBuf& out) const = 0;
    // "type" and the kind's members. 0.
    virtual int WriteToJson(Json::Value& object) const = 0;
    // 0, or ZARNI_ERR_INVALID_PRODUCT_ID for a condition that cannot stand.
    virtual int ReadFromJson(const Json::Value& object) = 0;
    // Kinds that keep a create time take now when they have none yet.
    virtual void StampCreateTime(uint32_t /*now*/) {}

protected:
    // 0 when everything read fitted, else ZARNI_ERR_MALFORMED.
    static int ReadResult(const XByteBuf& body);

private:
    eConditionType type_;
};
