#pragma once

#include <sqlite3.h>

// Reaches the table of virtual datapoints (V_DEVICES) that belongs to a
// device: the gateway's own live in core.db, the sub-devices' in device.db.
class VDeviceDatabase {
public:
    virtual ~VDeviceDatabase() = default;
    virtual sqlite3* GetVDeviceDB() = 0;
    virtual bool IsVDeviceDBOpened() = 0;
};
