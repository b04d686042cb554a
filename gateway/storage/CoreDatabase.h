#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BasicDatabase.h"
#include "IPairingInfoReceiver.h"
#include "VDeviceDatabase.h"
#include "ZarniResult.h"

// core.db: the platform endpoints (PROPERTY), the gateway's identity and
// bookkeeping (GATEWAY), local pairings and pending tickets. Every operation
// that needs the connection returns -131 while it is closed.
class CoreDatabase : public BasicDatabase, public VDeviceDatabase {
public:
    // Deployment values; a box is pointed at its platform with APIHost,
    // CMHost and CMPort of settings.ini.
    static constexpr const char* kOfficialApiHost = "https://api.zarni-cloud.example";
    static constexpr const char* kDevelopApiHost = "https://api-dev.zarni-cloud.example";
    static constexpr const char* kOfficialCmHost = "mqtt.zarni-cloud.example";
    static constexpr const char* kDevelopCmHost = "mqtt-dev.zarni-cloud.example";
    static constexpr int kDefaultCmPort = 1884;

    // Created on first use and opened at DatabaseSchema::FilePath(kCore); a
    // later call reopens a closed connection, at the location current then.
    static CoreDatabase* GetInstance();
    static CoreDatabase* GetInstanceOnly();
    // Closes the connection; the object stays for the next GetInstance.
    static void FreeInstance();

    CoreDatabase() = default;
    // Opens the file and adds the default PROPERTY rows that are missing.
    int Open(const std::string& path);

    sqlite3* GetVDeviceDB() override { return GetDB(); }
    bool IsVDeviceDBOpened() override { return IsDBOpened(); }

    // 0 with the value, or the default when there is no row; -1 with the
    // default on an SQL error; -131 when closed.
    int GetCoreProperty(const std::string& key, std::string& out, const std::string& default_value);
    int GetCoreProperty(const std::string& key, int& out, int default_value);
    // 0, or -132 when the statement failed.
    int SetCoreProperty(const std::string& key, const std::string& value);
    int SetCoreProperty(const std::string& key, int value);

    int GetGatewayProperty(const std::string& key, std::string& out, const std::string& default_value);
    int GetGatewayProperty(const std::string& key, int& out, int default_value);
    int GetGatewayProperty(const std::string& key, int64_t& out, int64_t default_value);
    int SetGatewayProperty(const std::string& key, const std::string& value);
    int SetGatewayProperty(const std::string& key, int value);
    int SetGatewayProperty(const std::string& key, int64_t value);

    // Writes the platform endpoints for this start, into the table and the
    // property store: the production or development defaults, then the
    // overrides that are given.
    void ReSetCorePROPERTY(bool official, const std::string& api_host, const std::string& cm_host, int cm_port,
                           bool cm_ssl);
    // Copies the endpoints and "qr.onoff" from the table into the property
    // store.
    void LoadCoreProperty();

    // The signature is stored as upper-case hexadecimal.
    int InsertPairingInfo(int pairing_id, const unsigned char* signature, int length);
    // Hands the rows over oldest first, so that a receiver with a bounded
    // table keeps the newest.
    int LoadPairingInfo(IPairingInfoReceiver* receiver);
    // Keeps only the newest max_rows rows of PAIRING.
    int TrimPairings(int max_rows);

    int InsertTicket(unsigned ticket, int state);
    // State 2 leaves the verify date alone; any other state stamps it.
    int UpdateTicketState(unsigned ticket, int state);
    // Keeps only the newest max_rows rows of TICKETS.
    int TrimTickets(int max_rows);
    // Appends the tickets in state 0.
    int LoadTicketsFromDB(std::vector<unsigned>& tickets);

private:
    // Runs a DELETE that keeps the newest ?1 rows of a table.
    int KeepNewestRows(const char* statement, int max_rows, const char* what);
    struct KeyValueTable;
    struct Pairing {
        int id = 0;
        std::vector<unsigned char> signature;
    };
    static const KeyValueTable kPropertyTable;
    static const KeyValueTable kGatewayTable;

    int GetValue(const KeyValueTable& table, const std::string& key, std::string& out,
                 const std::string& default_value);
    int GetIntValue(const KeyValueTable& table, const std::string& key, int& out, int default_value);
    int SetValue(const KeyValueTable& table, const std::string& key, const std::string& value);
    void InsertDefaultProperties();
    int ReadPairings(std::vector<Pairing>& pairings);
    void WriteEndpoint(const std::string& key, const std::string& value);
};
