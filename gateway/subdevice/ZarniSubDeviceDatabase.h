#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BasicDatabase.h"
#include "VDeviceDatabase.h"

class ZarniSubDevice;

// device.db: the stored sub-devices (DEVICES) and the tickets they issued
// (TICKETS). Every value travels as a bound parameter.
class ZarniSubDeviceDatabase : public BasicDatabase, public VDeviceDatabase {
public:
    // Issued tickets a device keeps in TICKETS; older unused ones go.
    static constexpr int kMaxIssuedTicketRows = 64;
    static constexpr int kTicketIssued = 0;
    static constexpr int kTicketVerified = 2;

    // One row of DEVICES as loaded.
    struct DeviceRow {
        int id = 0;
        bool hasId = false;
        std::string mac;
        std::string productId;
        std::string productName;
        std::string name;
        int deviceId = 0;
        std::string deviceKey;
        int state = 0;
        int paired = 0;
    };

    // "db.path"/device.db, or "app.path" (default ".")/db/device.db.
    int OpenDeviceDB();
    int OpenDeviceDB(const std::string& path);
    void CloseDeviceDB();

    // Each row in table order: 0 or -131 (-132 when the query failed).
    int LoadDevicesFromDB(const std::function<void(const DeviceRow&)>& row);
    bool IsDeviceInDB(const std::string& product_id, const std::string& mac);
    int SaveSubDevice(const ZarniSubDevice& device);
    int InsertDeviceToDB(const ZarniSubDevice& device);
    int UpdateDeviceToDB(const ZarniSubDevice& device);
    int UpdateDeviceNameToDB(const ZarniSubDevice& device);
    int DeleteDeviceFromDB(const ZarniSubDevice& device);
    void SaveDevicesToDB(const std::vector<std::shared_ptr<ZarniSubDevice>>& devices);
    int InsertDeviceTicket(const ZarniSubDevice& device, uint32_t ticket, int state);
    int UpdateDeviceTicketState(const ZarniSubDevice& device, uint32_t ticket, int state);

    // VDeviceDatabase
    sqlite3* GetVDeviceDB() override { return GetDB(); }
    bool IsVDeviceDBOpened() override { return IsDBOpened(); }

private:
    static bool RowExists(sqlite3* db, const std::string& mac);
    static int InsertRow(sqlite3* db, const ZarniSubDevice& device);
    static int UpdateRow(sqlite3* db, const ZarniSubDevice& device);
    int TrimTickets(sqlite3* db, const ZarniSubDevice& device);
};
