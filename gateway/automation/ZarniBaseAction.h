#pragma once

#include <memory>

#include <json/value.h>

class IAutomationHost;
class XByteBuf;

enum eActionType : int {
    E_ACTION_NONE = 0,
    E_ACTION_DATAPOINT = 1,
    E_ACTION_CATEGORY = 2,
    E_ACTION_LINKAGE = 3,
};

// One action of a trigger.
//
// No lock of its own: it belongs to a trigger, guarded as its trigger is. A
// run executes copies (Clone) after the automation lock is let go, so that
// setting datapoints never happens under it.
class ZarniBaseAction {
public:
    explicit ZarniBaseAction(eActionType type) : type_(type) {}
    virtual ~ZarniBaseAction() = default;
    ZarniBaseAction& operator=(const ZarniBaseAction&) = delete;

    eActionType GetActionType() const { return type_; }

    // The host's result. A linkage action does nothing here: the trigger
    // manager walks linkages itself.
    virtual int Execute(IAutomationHost& host) const = 0;
    // body holds exactly the action's body, cursor at its start. 0, or
    // ZARNI_ERR_MALFORMED (or the datapoint parser's refusal).
    virtual int ReadFromXByte(XByteBuf& body) = 0;
    // The body only. 0, or -1 when it cannot be written.
    virtual int WriteToXByte(XByteBuf& out) const = 0;
    virtual int WriteToJson(Json::Value& object) const = 0;
    // 0, or ZARNI_ERR_INVALID_PRODUCT_ID for an action that cannot stand.
    virtual int ReadFromJson(const Json::Value& object) = 0;
    virtual std::unique_ptr<ZarniBaseAction> Clone() const = 0;

protected:
    ZarniBaseAction(const ZarniBaseAction&) = default;
    static int ReadResult(const XByteBuf& body);

private:
    eActionType type_;
};
