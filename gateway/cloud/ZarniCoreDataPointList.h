#pragma once

#include <deque>
#include <vector>

#include "ZarniCore_DataPoint.h"

class XDataPoint;
class XDeviceDataPoint;

// Owns the nodes of a core API datapoint list. The values stay borrowed: a
// list taken from a set is valid only while that set lives unchanged.
class ZarniCoreDataPointList {
public:
    ZarniCoreDataPointList() = default;
    // Every datapoint of the set, in set order.
    explicit ZarniCoreDataPointList(const XDeviceDataPoint& set);
    // The listed indexes that the set has, in the given order.
    ZarniCoreDataPointList(const XDeviceDataPoint& set, const std::vector<int>& indexes);
    ZarniCoreDataPointList(const ZarniCoreDataPointList&) = delete;
    ZarniCoreDataPointList& operator=(const ZarniCoreDataPointList&) = delete;
    // Nodes keep their addresses when the list is moved.
    ZarniCoreDataPointList(ZarniCoreDataPointList&&) noexcept = default;
    ZarniCoreDataPointList& operator=(ZarniCoreDataPointList&&) noexcept = default;

    void Append(const XDataPoint& point);
    void Append(int index, int core_type, const void* value, unsigned length, int hw_type = -1);

    // Null for an empty list.
    _tagZarniCore_DataPoint* Head() { return nodes_.empty() ? nullptr : &nodes_.front(); }
    int Count() const { return static_cast<int>(nodes_.size()); }

private:
    void Link(const _tagZarniCore_DataPoint& node);

    std::deque<_tagZarniCore_DataPoint> nodes_;
};
