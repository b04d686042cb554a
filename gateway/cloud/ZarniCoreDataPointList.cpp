/*
 * Builds the core API's singly linked datapoint list, either from a datapoint set or from loose
 * values. Each Append copies one node into the deque, and Link chains it after the current tail.
 */
#include "ZarniCoreDataPointList.h"

#include "XDeviceDataPoint.h"

ZarniCoreDataPointList::ZarniCoreDataPointList(const XDeviceDataPoint& set)
{
    for (int i = 0; i < set.GetDataPointCount(); ++i) {
        Append(*set.GetDataPointInVector(i));
    }
}

ZarniCoreDataPointList::ZarniCoreDataPointList(const XDeviceDataPoint& set, const std::vector<int>& indexes)
{
    for (int index : indexes) {
        const XDataPoint* point = set.GetDataPointByDPIndex(index);
        if (point) {
            Append(*point);
        }
    }
}

void ZarniCoreDataPointList::Append(const XDataPoint& point)
{
    _tagZarniCore_DataPoint node{};
    point.GetCoreDataPoint(&node);
    Link(node);
}

void ZarniCoreDataPointList::Append(int index, int core_type, const void* value, unsigned length, int hw_type)
{
    Link(_tagZarniCore_DataPoint{index, core_type, value, length, hw_type, nullptr});
}

void ZarniCoreDataPointList::Link(const _tagZarniCore_DataPoint& node)
{
    // A deque keeps earlier elements at their addresses when it grows at the end, so the next
    // pointers already linked stay valid.
    nodes_.push_back(node);
    // A copied node may carry any next value, so it is reset to keep the tail terminated.
    nodes_.back().next = nullptr;
    if (nodes_.size() > 1) {
        nodes_[nodes_.size() - 2].next = &nodes_.back();
    }
}
