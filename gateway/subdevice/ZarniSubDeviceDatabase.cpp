/*
 * Stores sub-devices and their tickets in SQLite through a guarded connection. Each public method
 * takes a Guard on the object and checks guard.db() before preparing any statement, returning
 * ZARNI_ERR_DB_NOT_OPEN when it is null. The private RowExists, InsertRow, UpdateRow and
 * TrimTickets take the raw handle and expect the caller to already hold that guard. Updates and
 * existence tests match devices by mac alone, while deletes and tickets match product id and mac
 * together. OpenDeviceDB must succeed before any other call does real work.
 */
#include "ZarniSubDeviceDatabase.h"

#include "DatabaseSchema.h"
#include "SqlStatement.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniSubDevice.h"

namespace {

// Returns the current date as GetCurrentDateString fills it in; it stamps ticket create_date and
// verify_date.
std::string Now()
{
    std::string date;
    ZarniCore_Utils::GetCurrentDateString(date);
    return date;
}

// TICKETS keeps the ticket as '%d' of the 32-bit number did.
int TicketColumn(uint32_t ticket) { return static_cast<int>(ticket); }

} // namespace

// Opens the path DatabaseSchema gives for kDevice and passes back OpenDatabase's code, where 0
// means open.
int ZarniSubDeviceDatabase::OpenDeviceDB() { return OpenDeviceDB(DatabaseSchema::FilePath(DatabaseSchema::kDevice)); }

int ZarniSubDeviceDatabase::OpenDeviceDB(const std::string& path) { return OpenDatabase(path); }

void ZarniSubDeviceDatabase::CloseDeviceDB() { CloseDataBase(); }

// Reads every DEVICES row into a local vector while the guard is held, then calls row once per
// entry in the order SQLite returned them. If a step ends in anything but SQLITE_DONE, the
// function returns ZARNI_ERR_DB_STATEMENT before the callback runs at all, so a caller never sees
// a partial list.
int ZarniSubDeviceDatabase::LoadDevicesFromDB(const std::function<void(const DeviceRow&)>& row)
{
    std::vector<DeviceRow> rows;
    {
        Guard guard(*this);
        if (!guard.db()) {
            XLOG_ERROR("Can't load device from not opened device database.");
            return ZARNI_ERR_DB_NOT_OPEN;
        }
        SqlStatement select(guard.db(), "select id, mac, product_id, product_name, name, device_id, device_key, "
                                        "state, paired from DEVICES;");
        int rc;
        while ((rc = select.Step()) == SQLITE_ROW) {
            DeviceRow loaded;
            // hasId is false only for a NULL id, and id still takes whatever ColumnInt gives for
            // that column, so callers test hasId first, as ApplyRow does.
            loaded.hasId = !select.ColumnIsNull(0);
            loaded.id = select.ColumnInt(0);
            loaded.mac = select.ColumnText(1);
            loaded.productId = select.ColumnText(2);
            loaded.productName = select.ColumnText(3);
            loaded.name = select.ColumnText(4);
            loaded.deviceId = select.ColumnInt(5);
            loaded.deviceKey = select.ColumnText(6);
            loaded.state = select.ColumnInt(7);
            loaded.paired = select.ColumnInt(8);
            rows.push_back(loaded);
        }
        if (rc != SQLITE_DONE) {
            XLOG_ERROR("LoadDevicesFromDB SQL error: %s", select.Error().c_str());
            return ZARNI_ERR_DB_STATEMENT;
        }
    }
    // Rows are handed out after the connection is let go: creating a device
    // may reach the store again.
    for (const DeviceRow& loaded : rows) {
        row(loaded);
    }
    XLOG_INFO("LoadDevicesFromDB done successfully");
    return 0;
}

// True when the first step yields a row, meaning some DEVICES row has this mac; the product id
// plays no part.
bool ZarniSubDeviceDatabase::RowExists(sqlite3* db, const std::string& mac)
{
    SqlStatement select(db, "select id from DEVICES where mac = ?1;");
    select.Bind(1, mac);
    return select.Step() == SQLITE_ROW;
}

// Returns false both when the database is not open and when no row has the mac; the lookup is by
// mac alone.
bool ZarniSubDeviceDatabase::IsDeviceInDB(const std::string&, const std::string& mac)
{
    Guard guard(*this);
    return guard.db() && RowExists(guard.db(), mac);
}

int ZarniSubDeviceDatabase::SaveSubDevice(const ZarniSubDevice& device)
{
    // One guard around the test and the write, so that two threads saving
    // a new device cannot both insert it.
    Guard guard(*this);
    if (!guard.db()) {
        XLOG_ERROR("ZarniSubDeviceDatabase::%s Can't save device from not opened device database.", "SaveSubDevice");
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // An existing mac takes the UPDATE path, which leaves product_id and mac as stored; otherwise
    // a full row is inserted.
    if (RowExists(guard.db(), device.GetMacHex())) {
        return UpdateRow(guard.db(), device);
    }
    return InsertRow(guard.db(), device);
}

// Inserts without the existence test SaveSubDevice makes, so a second call for the same mac
// depends on the table's constraints.
int ZarniSubDeviceDatabase::InsertDeviceToDB(const ZarniSubDevice& device)
{
    Guard guard(*this);
    return guard.db() ? InsertRow(guard.db(), device) : ZARNI_ERR_DB_NOT_OPEN;
}

int ZarniSubDeviceDatabase::UpdateDeviceToDB(const ZarniSubDevice& device)
{
    Guard guard(*this);
    return guard.db() ? UpdateRow(guard.db(), device) : ZARNI_ERR_DB_NOT_OPEN;
}

// Binds the eight values in the order the column list names them and logs product id and mac with
// any error.
int ZarniSubDeviceDatabase::InsertRow(sqlite3* db, const ZarniSubDevice& device)
{
    const std::string pid = device.GetProductID();
    const std::string mac = device.GetMacHex();
    SqlStatement insert(db, "INSERT INTO DEVICES(name, mac, product_id, product_name, device_id, device_key, "
                            "state, paired) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);");
    insert.Bind(1, device.GetDeviceNameToStore())
        .Bind(2, mac)
        .Bind(3, pid)
        .Bind(4, device.GetSubDeviceProductName())
        .Bind(5, device.GetDeviceID())
        .Bind(6, device.GetDeviceKey())
        .Bind(7, device.GetSubDeviceState())
        .Bind(8, device.GetSubDevicePaired());
    if (!insert.Execute()) {
        XLOG_ERROR("InsertDeviceToDB SQL error: %s %s|%s", insert.Error().c_str(), pid.c_str(), mac.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("InsertDeviceToDB done successfully %s|%s", pid.c_str(), mac.c_str());
    return 0;
}

// Rewrites every stored field except product_id and mac for the row whose mac matches ?7.
int ZarniSubDeviceDatabase::UpdateRow(sqlite3* db, const ZarniSubDevice& device)
{
    const std::string pid = device.GetProductID();
    const std::string mac = device.GetMacHex();
    SqlStatement update(db, "UPDATE DEVICES SET name = ?1, product_name = ?2, device_id = ?3, "
                            "device_key = ?4, state = ?5, paired = ?6 WHERE mac = ?7;");
    update.Bind(1, device.GetDeviceNameToStore())
        .Bind(2, device.GetSubDeviceProductName())
        .Bind(3, device.GetDeviceID())
        .Bind(4, device.GetDeviceKey())
        .Bind(5, device.GetSubDeviceState())
        .Bind(6, device.GetSubDevicePaired())
        .Bind(7, mac);
    if (!update.Execute()) {
        XLOG_ERROR("UpdateDeviceToDB SQL error: %s %s|%s", update.Error().c_str(), pid.c_str(), mac.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("UpdateDeviceToDB done successfully %s|%s", pid.c_str(), mac.c_str());
    return 0;
}

// Writes only the name column, taking GetDeviceNameForInit rather than the GetDeviceNameToStore
// value that the full insert and update write.
int ZarniSubDeviceDatabase::UpdateDeviceNameToDB(const ZarniSubDevice& device)
{
    const std::string pid = device.GetProductID();
    const std::string mac = device.GetMacHex();
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement update(guard.db(), "UPDATE DEVICES SET name = ?1 WHERE mac = ?2;");
    update.Bind(1, device.GetDeviceNameForInit()).Bind(2, mac);
    if (!update.Execute()) {
        XLOG_ERROR("UpdateDeviceNameToDB SQL error: %s %s|%s", update.Error().c_str(), pid.c_str(), mac.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("UpdateDeviceNameToDB done successfully %s|%s", pid.c_str(), mac.c_str());
    return 0;
}

int ZarniSubDeviceDatabase::DeleteDeviceFromDB(const ZarniSubDevice& device)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // Both product id and mac must match, unlike the mac-only update path.
    SqlStatement remove(guard.db(), "DELETE FROM DEVICES WHERE product_id = ?1 and mac = ?2;");
    remove.Bind(1, device.GetProductID()).Bind(2, device.GetMacHex());
    if (!remove.Execute()) {
        XLOG_ERROR("ZarniSubDeviceDatabase::%s SQL error: %s", "DeleteDeviceFromDB", remove.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("ZarniSubDeviceDatabase::%s done successfully", "DeleteDeviceFromDB");
    return 0;
}

// Each device goes through SaveSubDevice with its own guard; return codes are dropped, so one
// failing row does not stop the rest.
void ZarniSubDeviceDatabase::SaveDevicesToDB(const std::vector<std::shared_ptr<ZarniSubDevice>>& devices)
{
    for (const auto& device : devices) {
        SaveSubDevice(*device);
    }
}

// Keeps only the newest kMaxIssuedTicketRows issued tickets of one device. The subquery orders
// that device's kTicketIssued rows by id descending, LIMIT -1 means no limit in SQLite, and OFFSET
// 64 skips the newest 64. With 66 such rows, the two lowest ids are deleted. Rows in other states
// are never counted or removed.
int ZarniSubDeviceDatabase::TrimTickets(sqlite3* db, const ZarniSubDevice& device)
{
    SqlStatement trim(db, "DELETE FROM TICKETS WHERE id IN (SELECT id FROM TICKETS WHERE product_id = ?1 AND "
                          "mac = ?2 AND state = ?3 ORDER BY id DESC LIMIT -1 OFFSET ?4);");
    trim.Bind(1, device.GetProductID()).Bind(2, device.GetMacHex()).Bind(3, kTicketIssued).Bind(4, kMaxIssuedTicketRows);
    return trim.Execute() ? 0 : ZARNI_ERR_DB_STATEMENT;
}

// Adds one ticket row stamped with the current date, then trims. If the insert succeeds but the
// trim fails, the new row stays and the trim's error code is returned.
int ZarniSubDeviceDatabase::InsertDeviceTicket(const ZarniSubDevice& device, uint32_t ticket, int state)
{
    const std::string self = device.toString();
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement insert(guard.db(), "INSERT INTO TICKETS(product_id, mac, ticket, state, create_date) "
                                    "VALUES(?1, ?2, ?3, ?4, ?5);");
    // The ticket goes through TicketColumn's int cast, so values above 2147483647 are stored
    // negative: 3000000000 becomes -1294967296.
    insert.Bind(1, device.GetProductID())
        .Bind(2, device.GetMacHex())
        .Bind(3, TicketColumn(ticket))
        .Bind(4, state)
        .Bind(5, Now());
    if (!insert.Execute()) {
        XLOG_ERROR("%s SQL insert ticket error: %s\n", self.c_str(), insert.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s SQL insert ticket '%d' to db  OK", self.c_str(), TicketColumn(ticket));
    return TrimTickets(guard.db(), device);
}

// Sets the state of the ticket rows matching ticket, product id and mac; with kTicketVerified it
// also stamps verify_date.
int ZarniSubDeviceDatabase::UpdateDeviceTicketState(const ZarniSubDevice& device, uint32_t ticket, int state)
{
    const std::string self = device.toString();
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // The verification date is written when the ticket is verified.
    const char* sql = state == kTicketVerified
                          ? "UPDATE TICKETS SET state = ?1, verify_date = ?5 WHERE ticket = ?2 AND product_id = ?3 "
                            "AND mac = ?4;"
                          : "UPDATE TICKETS SET state = ?1 WHERE ticket = ?2 AND product_id = ?3 AND mac = ?4;";
    SqlStatement update(guard.db(), sql);
    update.Bind(1, state).Bind(2, TicketColumn(ticket)).Bind(3, device.GetProductID()).Bind(4, device.GetMacHex());
    // Only the verify statement has a ?5, so the date is bound just in that case.
    if (state == kTicketVerified) {
        update.Bind(5, Now());
    }
    if (!update.Execute()) {
        XLOG_ERROR("%s SQL update ticket state error: %s\n", self.c_str(), update.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s SQL update ticket state '%d' to %d OK", self.c_str(), TicketColumn(ticket), state);
    return 0;
}
