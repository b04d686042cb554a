#pragma once

#include <cstdint>

#include "ZarniResult.h"

// Datapoint types as the core API numbers them. Code 7 is not used; 0 marks
// a datapoint that holds no value of a known type.
enum eZarniCore_DataPointType {
    E_TYPE_NONE = 0,
    E_TYPE_BOOL = 1,
    E_TYPE_BYTE = 2,
    E_TYPE_INT16 = 3,
    E_TYPE_INT32 = 4,
    E_TYPE_FLOAT = 5,
    E_TYPE_STRING = 6,
    E_TYPE_UINT16 = 8,
    E_TYPE_UINT32 = 9,
    E_TYPE_BYTES = 10,
};

// The same types as the "type" member of the JSON form numbers them.
enum eJsonDataPoint {
    E_JSON_DP_BOOL = 1,
    E_JSON_DP_BYTE = 2,
    E_JSON_DP_INT16 = 3,
    E_JSON_DP_INT32 = 4,
    E_JSON_DP_FLOAT = 5,
    E_JSON_DP_STRING = 6,
    E_JSON_DP_BYTES = 7,
    E_JSON_DP_UINT16 = 8,
    E_JSON_DP_UINT32 = 9,
};

// Bits of the flag byte that opens a datapoint block.
enum eZarniDataPointBlockFlag {
    E_DP_FLAG_NAME = 0x80,
    E_DP_FLAG_DATAPOINTS = 0x40,
    E_DP_FLAG_V2 = 0x20,
    E_DP_FLAG_SYNC_NO_PUSH = 0x10,
    E_DP_FLAG_TIME = 0x08,
};

// A node of the core API's singly linked datapoint list. The value is
// borrowed: it points into a datapoint or the caller's memory and is never
// freed through the node. Numbers are in host byte order; a string counts no
// terminator.
struct _tagZarniCore_DataPoint {
    int index;
    int type;
    const void* value;
    unsigned length;
    // -1 in nodes built from an index, a type and bytes alone.
    int hwType;
    _tagZarniCore_DataPoint* next;
};

// -1 for core code 7 and any code outside 1..10.
int CoreDataPointTypeToJsonDPType(int core_type);
// -1 for any code outside 1..9.
int JsonDPTypeToCoreDataPointType(int json_type);
// The wire type of a core code, -1 when unknown.
int CoreDataPointTypeToHWType(int core_type);
// The type nibble of a core code in the V2 length flag, -1 when unknown.
int CoreDataPointTypeToNibble(int core_type);
// The core code that a length-flag nibble stands for, -1 when none. A
// boolean travels as a byte, so nibble 0 gives the byte type.
int NibbleToCoreDataPointType(int nibble);
// Value width of the fixed-size types; 0 for texts, byte arrays and unknown
// codes.
int CoreDataPointTypeWidth(int core_type);
bool IsKnownCoreDataPointType(int core_type);
