/*
 * Translates a datapoint type between its core code, its JSON code, its wire type, its V2
 * length-flag nibble and its value width, all through the one kTypes table, searched in order.
 * Lookups by core code go through RowOfCore. An unknown code yields -1, or 0 for the width.
 */
#include "ZarniCore_DataPoint.h"

namespace {

// One type in every numbering: the core code, the JSON code, the wire type, the nibble, and the
// value width in bytes, where 0 means variable length.
struct TypeRow {
    int core;
    int json;
    int hw;
    int nibble;
    int width;
};

// A boolean shares nibble 0 with the byte type; only its wire type tells
// them apart.
constexpr TypeRow kTypes[] = {
    {E_TYPE_BOOL, E_JSON_DP_BOOL, 11, 0, 1},       {E_TYPE_BYTE, E_JSON_DP_BYTE, 0, 0, 1},
    {E_TYPE_INT16, E_JSON_DP_INT16, 1, 1, 2},      {E_TYPE_INT32, E_JSON_DP_INT32, 3, 3, 4},
    {E_TYPE_FLOAT, E_JSON_DP_FLOAT, 7, 7, 4},      {E_TYPE_STRING, E_JSON_DP_STRING, 9, 9, 0},
    {E_TYPE_UINT16, E_JSON_DP_UINT16, 2, 2, 2},    {E_TYPE_UINT32, E_JSON_DP_UINT32, 4, 4, 4},
    {E_TYPE_BYTES, E_JSON_DP_BYTES, 10, 0xA, 0},
};

const TypeRow* RowOfCore(int core_type)
{
    for (const TypeRow& row : kTypes) {
        if (row.core == core_type) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

int CoreDataPointTypeToJsonDPType(int core_type)
{
    const TypeRow* row = RowOfCore(core_type);
    return row ? row->json : -1;
}

int JsonDPTypeToCoreDataPointType(int json_type)
{
    // JSON code 7 finds the byte-array row and gives core code 10, since no row holds core code 7.
    for (const TypeRow& row : kTypes) {
        if (row.json == json_type) {
            return row.core;
        }
    }
    return -1;
}

int CoreDataPointTypeToHWType(int core_type)
{
    const TypeRow* row = RowOfCore(core_type);
    return row ? row->hw : -1;
}

int CoreDataPointTypeToNibble(int core_type)
{
    const TypeRow* row = RowOfCore(core_type);
    return row ? row->nibble : -1;
}

int NibbleToCoreDataPointType(int nibble)
{
    // Both the boolean row and the byte row carry nibble 0, and the boolean row comes first, so
    // without this check the loop would answer with the boolean type.
    if (nibble == 0) {
        return E_TYPE_BYTE;
    }
    for (const TypeRow& row : kTypes) {
        if (row.nibble == nibble) {
            return row.core;
        }
    }
    return -1;
}

int CoreDataPointTypeWidth(int core_type)
{
    const TypeRow* row = RowOfCore(core_type);
    return row ? row->width : 0;
}

bool IsKnownCoreDataPointType(int core_type) { return RowOfCore(core_type) != nullptr; }
