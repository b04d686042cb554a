/*
 * Declares the linkage action, which stores trigger ids in order and can be built empty or from a
 * ready list. Its copy constructor is private, so copies go only through Clone.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "ZarniBaseAction.h"

// Kind 3: runs other triggers, in list order.
class ZarniLinkageAction : public ZarniBaseAction {
public:
    // The id count travels in one byte.
    static constexpr size_t kMaxTriggers = 255;

    ZarniLinkageAction() : ZarniBaseAction(E_ACTION_LINKAGE) {}
    // Takes the list exactly as given; the 255 limit is checked only when writing binary or
    // reading JSON.
    explicit ZarniLinkageAction(std::vector<uint32_t> trigger_ids)
        : ZarniBaseAction(E_ACTION_LINKAGE), trigger_ids_(std::move(trigger_ids))
    {
    }

    int Execute(IAutomationHost& host) const override;
    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;
    std::unique_ptr<ZarniBaseAction> Clone() const override;

    const std::vector<uint32_t>& GetTriggerIDs() const { return trigger_ids_; }

private:
    ZarniLinkageAction(const ZarniLinkageAction&) = default;

    std::vector<uint32_t> trigger_ids_;
};
