/*
 * Declares the action that holds one AutomationDeviceTarget and overrides the action interface's
 * run, binary, JSON and clone methods over it. The copy constructor is private, so copies are made
 * only through Clone.
 */
#pragma once

#include "AutomationDeviceTarget.h"
#include "ZarniBaseAction.h"

// Kind 1: sets datapoints on one device.
class ZarniDatapointAction : public ZarniBaseAction {
public:
    ZarniDatapointAction() : ZarniBaseAction(E_ACTION_DATAPOINT) {}

    int Execute(IAutomationHost& host) const override;
    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;
    std::unique_ptr<ZarniBaseAction> Clone() const override;

    const AutomationDeviceTarget& GetTarget() const { return target_; }

private:
    ZarniDatapointAction(const ZarniDatapointAction&) = default;

    AutomationDeviceTarget target_;
};
