/*
 * Keeps the gateway's core SQLite store behind a lazily created singleton. The store holds two
 * key/value tables (PROPERTY and GATEWAY), a PAIRING table of hex-encoded signatures and a TICKETS
 * table. Each statement runs under a Guard on the connection, and most operations return
 * ZARNI_ERR_DB_NOT_OPEN when no connection is open. The typed getters and setters all funnel into
 * GetValue and SetValue, which take their SQL from a KeyValueTable. Endpoint settings flow from
 * the PROPERTY table into the Property store through ReSetCorePROPERTY and LoadCoreProperty.
 * Credential-like values, pairing signatures and tickets are masked before they reach the log.
 */
#include "CoreDatabase.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "DatabaseSchema.h"
#include "Property.h"
#include "SettingKeys.h"
#include "SqlStatement.h"
#include "XLog.h"

// Lets one set of get/set code serve both tables: the SQL binds the key as ?1 and the value as ?2,
// and log_name only labels log lines.
struct CoreDatabase::KeyValueTable {
    const char* select_sql;
    const char* replace_sql;
    const char* log_name;
};

const CoreDatabase::KeyValueTable CoreDatabase::kPropertyTable = {
    "SELECT VALUE from PROPERTY WHERE KEY=?1", "REPLACE INTO PROPERTY (KEY, VALUE) VALUES(?1, ?2)", "PROPERTY"};
const CoreDatabase::KeyValueTable CoreDatabase::kGatewayTable = {
    "SELECT VALUE from GATEWAY WHERE KEY=?1", "REPLACE INTO GATEWAY (KEY, VALUE) VALUES(?1, ?2)", "Gateway"};

namespace {

// Serializes GetInstance, GetInstanceOnly and FreeInstance; statements lock through their Guard
// instead.
XLock g_instance_lock;
// Never reset once created, so pointers handed out stay valid after FreeInstance, which only
// closes the connection.
std::unique_ptr<CoreDatabase> g_instance;

// Keys whose values are credentials and so never reach the log in clear.
bool IsSecretKey(const std::string& key)
{
    // A case-insensitive substring match: "DeviceKey" lowers to "devicekey" and matches "key",
    // while "CMHost" matches nothing and is logged in clear.
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"key", "token", "password", "secret", "signature"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string Loggable(const std::string& key, const std::string& value)
{
    return IsSecretKey(key) ? XLog::MaskSecret(value) : value;
}

std::string NowText()
{
    // Produces local time as YYYY-MM-DD HH:MM:SS.mmm; dividing tv_usec by 1000 keeps the
    // millisecond field between 0 and 999.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    char text[48];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return text;
}

std::string ToHex(const unsigned char* bytes, int length)
{
    // Upper-case digits, two per byte: byte 0x3C becomes "3C".
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Lower-case letters are folded to upper case, so "a" and "A" both give 10; any other
    // character gives -1.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool FromHex(const std::string& hex, std::vector<unsigned char>& bytes)
{
    // An odd length cannot form whole bytes and is refused. For example, "0aFF" gives {0x0A,
    // 0xFF}. On a bad digit, false is returned and the bytes decoded so far stay in the vector.
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// Signatures are 16 bytes; the column is text from a file, so anything far
// beyond that is refused rather than handed on.
constexpr size_t kMaxSignatureBytes = 256;

} // namespace

CoreDatabase* CoreDatabase::GetInstance()
{
    std::lock_guard<XLock> guard(g_instance_lock);
    if (!g_instance) {
        g_instance = std::make_unique<CoreDatabase>();
    }
    // Checked on every call, so after FreeInstance the same object reopens. If Open fails, the
    // instance is still returned and its operations report the closed connection.
    if (!g_instance->GetDB()) {
        g_instance->Open(DatabaseSchema::FilePath(DatabaseSchema::kCore));
    }
    return g_instance.get();
}

// Neither creates nor opens: it returns null before the first GetInstance and may return a closed
// instance after FreeInstance.
CoreDatabase* CoreDatabase::GetInstanceOnly()
{
    std::lock_guard<XLock> guard(g_instance_lock);
    return g_instance.get();
}

void CoreDatabase::FreeInstance()
{
    std::lock_guard<XLock> guard(g_instance_lock);
    if (g_instance) {
        g_instance->CloseDataBase();
    }
}

int CoreDatabase::Open(const std::string& path)
{
    int rc = OpenDatabase(path);
    if (rc != 0) {
        return rc;
    }
    // Defaults are added only after a successful open.
    InsertDefaultProperties();
    return 0;
}

void CoreDatabase::InsertDefaultProperties()
{
    Guard guard(*this);
    if (!guard.db()) {
        return;
    }
    // These defaults point at the development hosts; ReSetCorePROPERTY writes the chosen endpoints
    // over them.
    const std::pair<const char*, std::string> rows[] = {
        {PropertyKey::kApiHost, kDevelopApiHost},
        {PropertyKey::kCmHost, kDevelopCmHost},
        {PropertyKey::kCmSsl, "true"},
        {PropertyKey::kCmPort, std::to_string(kDefaultCmPort)},
    };
    std::string error;
    // All rows go in one transaction, and INSERT OR IGNORE keeps any value already stored, so only
    // missing keys get their default.
    bool ok = BasicDatabase::ExecPlain(guard.db(), "BEGIN", error);
    for (const auto& row : rows) {
        // The loop stops at the first failure, including a failed BEGIN, and error then holds its
        // message.
        if (!ok) {
            break;
        }
        SqlStatement insert(guard.db(), "INSERT OR IGNORE INTO PROPERTY(KEY, VALUE) VALUES(?1, ?2)");
        insert.Bind(1, std::string(row.first)).Bind(2, row.second);
        ok = insert.Execute();
        if (!ok) {
            error = insert.Error();
        }
    }
    if (ok && BasicDatabase::ExecPlain(guard.db(), "COMMIT", error)) {
        XLOG_INFO("%s SQL into properties OK", "InitPROPERTY");
        return;
    }
    // A failure in BEGIN, in any insert or in COMMIT leads here, and the rollback leaves none of
    // the rows behind.
    XLOG_ERROR("%s SQL error: %s", "InitPROPERTY", error.c_str());
    std::string ignored;
    BasicDatabase::ExecPlain(guard.db(), "ROLLBACK", ignored);
}

int CoreDatabase::GetValue(const KeyValueTable& table, const std::string& key, std::string& out,
                           const std::string& default_value)
{
    Guard guard(*this);
    if (!guard.db()) {
        out = default_value;
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement select(guard.db(), table.select_sql);
    select.Bind(1, key);
    int rc = select.Step();
    // Only the first matching row is read.
    if (rc == SQLITE_ROW) {
        out = select.ColumnText(0);
        XLOG_DEBUG("SQL get properties %s OK, value %s", key.c_str(), Loggable(key, out).c_str());
        return 0;
    }
    out = default_value;
    // A missing row is not an error: the default is returned with 0. On any path out ends up
    // holding a value.
    if (rc == SQLITE_DONE) {
        XLOG_DEBUG("SQL get properties %s use default value %s", key.c_str(), Loggable(key, out).c_str());
        return 0;
    }
    XLOG_ERROR("SQL error: %s\n", select.Error().c_str());
    return -1;
}

int CoreDatabase::GetIntValue(const KeyValueTable& table, const std::string& key, int& out, int default_value)
{
    std::string text;
    // The default goes in as text and comes back through atoi, so a stored value that is not a
    // number reads as 0: "abc" gives 0, while a missing row gives the default.
    int rc = GetValue(table, key, text, std::to_string(default_value));
    out = atoi(text.c_str());
    return rc;
}

int CoreDatabase::SetValue(const KeyValueTable& table, const std::string& key, const std::string& value)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement replace(guard.db(), table.replace_sql);
    replace.Bind(1, key).Bind(2, value);
    if (!replace.Execute()) {
        XLOG_ERROR("SQL replace table %s error: %s\n", table.log_name, replace.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("SQL replace table %s '%s':'%s' OK", table.log_name, key.c_str(), Loggable(key, value).c_str());
    return 0;
}

int CoreDatabase::GetCoreProperty(const std::string& key, std::string& out, const std::string& default_value)
{
    return GetValue(kPropertyTable, key, out, default_value);
}

int CoreDatabase::GetCoreProperty(const std::string& key, int& out, int default_value)
{
    return GetIntValue(kPropertyTable, key, out, default_value);
}

int CoreDatabase::SetCoreProperty(const std::string& key, const std::string& value)
{
    return SetValue(kPropertyTable, key, value);
}

int CoreDatabase::SetCoreProperty(const std::string& key, int value)
{
    return SetValue(kPropertyTable, key, std::to_string(value));
}

int CoreDatabase::GetGatewayProperty(const std::string& key, std::string& out, const std::string& default_value)
{
    return GetValue(kGatewayTable, key, out, default_value);
}

int CoreDatabase::GetGatewayProperty(const std::string& key, int& out, int default_value)
{
    return GetIntValue(kGatewayTable, key, out, default_value);
}

int CoreDatabase::GetGatewayProperty(const std::string& key, int64_t& out, int64_t default_value)
{
    std::string text;
    int rc = GetValue(kGatewayTable, key, text, std::to_string(default_value));
    // strtoull skips leading spaces and stops at the first non-digit, so "123x" reads as 123.
    out = static_cast<int64_t>(strtoull(text.c_str(), nullptr, 10));
    return rc;
}

int CoreDatabase::SetGatewayProperty(const std::string& key, const std::string& value)
{
    return SetValue(kGatewayTable, key, value);
}

int CoreDatabase::SetGatewayProperty(const std::string& key, int value)
{
    return SetValue(kGatewayTable, key, std::to_string(value));
}

int CoreDatabase::SetGatewayProperty(const std::string& key, int64_t value)
{
    return SetValue(kGatewayTable, key, std::to_string(value));
}

void CoreDatabase::WriteEndpoint(const std::string& key, const std::string& value)
{
    // Both writes are made whatever the other's result, so a failed table write still updates the
    // property store for this run.
    SetCoreProperty(key, value);
    Property::GetInstance()->SetProperty(key, value);
}

void CoreDatabase::ReSetCorePROPERTY(bool official, const std::string& api_host, const std::string& cm_host,
                                     int cm_port, bool cm_ssl)
{
    // Defaults are written first so that each override below replaces only what it names.
    WriteEndpoint(PropertyKey::kApiHost, official ? kOfficialApiHost : kDevelopApiHost);
    WriteEndpoint(PropertyKey::kCmHost, official ? kOfficialCmHost : kDevelopCmHost);
    WriteEndpoint(PropertyKey::kCmPort, std::to_string(kDefaultCmPort));
    WriteEndpoint(PropertyKey::kCmSsl, "true");
    if (!api_host.empty()) {
        WriteEndpoint(PropertyKey::kApiHost, api_host);
    }
    if (!cm_host.empty()) {
        WriteEndpoint(PropertyKey::kCmHost, cm_host);
        // The port and SSL flag are taken only with a custom CM host and a positive port; for
        // example, a CM host with cm_port 0 keeps kDefaultCmPort and SSL on.
        if (cm_port > 0) {
            WriteEndpoint(PropertyKey::kCmPort, std::to_string(cm_port));
            WriteEndpoint(PropertyKey::kCmSsl, cm_ssl ? "true" : "false");
        }
    }
}

void CoreDatabase::LoadCoreProperty()
{
    Property* property = Property::GetInstance();
    std::string text;
    // The hosts and SSL flag are copied only when the read returns 0, which includes the no-row
    // default. The port and qr.onoff are copied even after an error, because the default stands
    // then.
    if (GetCoreProperty(PropertyKey::kCmHost, text, kDevelopCmHost) == 0) {
        property->SetProperty(PropertyKey::kCmHost, text);
    }
    int number = 0;
    GetCoreProperty(PropertyKey::kCmPort, number, kDefaultCmPort);
    property->SetProperty(PropertyKey::kCmPort, number);
    if (GetCoreProperty(PropertyKey::kApiHost, text, kDevelopApiHost) == 0) {
        property->SetProperty(PropertyKey::kApiHost, text);
    }
    if (GetCoreProperty(PropertyKey::kCmSsl, text, "true") == 0) {
        // Only the exact text "true" gives true, so "TRUE" or "1" turns SSL off.
        property->SetProperty(PropertyKey::kCmSsl, text == "true");
    }
    GetCoreProperty(PropertyKey::kQrOnOff, number, 0);
    property->SetProperty(PropertyKey::kQrOnOff, number);
}

int CoreDatabase::InsertPairingInfo(int pairing_id, const unsigned char* signature, int length)
{
    // A null or empty signature is refused before the connection is touched.
    if (!signature || length <= 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::string hex = ToHex(signature, length);
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement insert(guard.db(),
                        "INSERT INTO PAIRING(pairing_id, pairing_signature, create_date) VALUES(?1, ?2, ?3);");
    // create_date is the local-time text from NowText.
    insert.Bind(1, pairing_id).Bind(2, hex).Bind(3, NowText());
    if (!insert.Execute()) {
        XLOG_ERROR("SQL insert pairing info error: %s\n", insert.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("SQL insert pairing info '%d:%s' to db  OK", pairing_id, XLog::MaskSecret(hex).c_str());
    return 0;
}

int CoreDatabase::ReadPairings(std::vector<Pairing>& pairings)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // ORDER BY id hands rows over in ascending id order, which LoadPairingInfo passes on
    // unchanged.
    SqlStatement select(guard.db(), "SELECT pairing_id, pairing_signature FROM PAIRING ORDER BY id;");
    int rc = SQLITE_ROW;
    while ((rc = select.Step()) == SQLITE_ROW) {
        Pairing pairing;
        pairing.id = select.ColumnInt(0);
        std::string hex = select.ColumnText(1);
        // A row that is empty, longer than 2 * kMaxSignatureBytes hex characters (512), or not
        // valid hex is skipped, and the remaining rows are still read.
        if (hex.empty() || hex.size() > 2 * kMaxSignatureBytes || !FromHex(hex, pairing.signature)) {
            XLOG_WARN("LoadPairingInfo skips pairing %d: unreadable signature", pairing.id);
            continue;
        }
        pairings.push_back(std::move(pairing));
    }
    // A step error ends reading with an error code, but rows already appended stay in pairings.
    if (rc != SQLITE_DONE) {
        XLOG_ERROR("LoadPairingInfo SQL error: %s", select.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    return 0;
}

int CoreDatabase::LoadPairingInfo(IPairingInfoReceiver* receiver)
{
    if (!receiver) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // Handed over after the connection is released, so that the receiver
    // may come back to this database.
    std::vector<Pairing> pairings;
    // ReadPairings releases its Guard on return, before the receiver is called.
    int rc = ReadPairings(pairings);
    if (rc != 0) {
        return rc;
    }
    for (const Pairing& pairing : pairings) {
        // Ids and sizes are narrowed to unsigned short; sizes fit because ReadPairings caps them
        // at 256 bytes.
        receiver->AddPairingInfo(static_cast<unsigned short>(pairing.id), pairing.signature.data(),
                                 static_cast<unsigned short>(pairing.signature.size()));
    }
    XLOG_INFO("LoadPairingInfo done successfully");
    return 0;
}

int CoreDatabase::InsertTicket(unsigned ticket, int state)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement insert(guard.db(), "INSERT INTO TICKETS(ticket, state, create_date) VALUES(?1, ?2, ?3);");
    // Bound as a 64-bit value so that an unsigned ticket above INT_MAX is stored as a positive
    // number: 4000000000 stays 4000000000.
    insert.Bind(1, static_cast<int64_t>(ticket)).Bind(2, state).Bind(3, NowText());
    if (!insert.Execute()) {
        XLOG_ERROR("SQL insert ticket error: %s\n", insert.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("SQL insert ticket '%s' to db  OK", XLog::MaskSecret(std::to_string(ticket)).c_str());
    return 0;
}

int CoreDatabase::TrimPairings(int max_rows)
{
    // LIMIT ?1 keeps the max_rows highest ids. A value of 0 deletes every row, and in SQLite a
    // negative limit means no limit, so then nothing is deleted.
    return KeepNewestRows("DELETE FROM PAIRING WHERE id NOT IN (SELECT id FROM PAIRING ORDER BY id DESC LIMIT ?1);",
                          max_rows, "pairings");
}

int CoreDatabase::TrimTickets(int max_rows)
{
    return KeepNewestRows("DELETE FROM TICKETS WHERE id NOT IN (SELECT id FROM TICKETS ORDER BY id DESC LIMIT ?1);",
                          max_rows, "tickets");
}

int CoreDatabase::KeepNewestRows(const char* statement, int max_rows, const char* what)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement trim(guard.db(), statement);
    trim.Bind(1, max_rows);
    if (!trim.Execute()) {
        XLOG_ERROR("SQL trim %s error: %s\n", what, trim.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    return 0;
}

int CoreDatabase::UpdateTicketState(unsigned ticket, int state)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // The two statements number their parameters differently, so the ticket is bound to ?3 when
    // stamping and to ?2 otherwise.
    bool stamp = state != 2;
    SqlStatement update(guard.db(), stamp ? "UPDATE TICKETS SET state = ?1, verify_date = ?2 WHERE ticket = ?3;"
                                          : "UPDATE TICKETS SET state = ?1 WHERE ticket = ?2;");
    update.Bind(1, state);
    if (stamp) {
        update.Bind(2, NowText()).Bind(3, static_cast<int64_t>(ticket));
    } else {
        update.Bind(2, static_cast<int64_t>(ticket));
    }
    if (!update.Execute()) {
        XLOG_ERROR("SQL update ticket state error: %s\n", update.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("SQL update ticket state '%s' to %d OK", XLog::MaskSecret(std::to_string(ticket)).c_str(), state);
    return 0;
}

int CoreDatabase::LoadTicketsFromDB(std::vector<unsigned>& tickets)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement select(guard.db(), "select ticket from TICKETS where state = ?1;");
    // Only state 0 is loaded. NULL tickets are skipped, and the 64-bit column is narrowed back to
    // unsigned, the reverse of InsertTicket's widening.
    select.Bind(1, 0);
    int rc = SQLITE_ROW;
    while ((rc = select.Step()) == SQLITE_ROW) {
        if (!select.ColumnIsNull(0)) {
            tickets.push_back(static_cast<unsigned>(select.ColumnInt64(0)));
        }
    }
    // As with pairings, tickets read before a step error stay appended.
    if (rc != SQLITE_DONE) {
        XLOG_ERROR("LoadTicketsFromDB SQL error: %s", select.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("LoadTicketsFromDB done successfully");
    return 0;
}
