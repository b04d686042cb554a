/*
 * Unit tests for the core database: its PROPERTY and GATEWAY key-value tables, the default
 * endpoint rows, pairing signatures and tickets, each run on a freshly created core.db in a
 * temporary environment. The fixture creates the tables and opens the file before each test, and
 * Query reads values back with separate SQL so the checks do not rely on the class's own getters.
 * Tests also cover a closed database, missing tables, secrets kept out of the log, endpoint resets
 * reaching both the table and the Property store, and the singleton reopening after FreeInstance.
 */
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "Property.h"
#include "SqlStatement.h"
#include "StorageTestSupport.h"

namespace {

class CoreDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The schema helper creates the tables; Open itself then adds the default endpoint rows,
        // which the first test checks.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kCore, env_.db_dir()));
        ASSERT_EQ(0, db_.Open(path_));
    }
    std::string Query(const std::string& sql) { return QueryText(path_, sql); }

    StorageEnvironment env_;
    // Members are initialised in declaration order, so env_ exists before path_ is computed from
    // it and before db_ is built.
    std::string path_ = env_.File("core.db");
    CoreDatabase db_;
};

TEST_F(CoreDatabaseTest, OpenAddsTheDefaultEndpointRowsOnce)
{
    // Open seeds four rows: api host, cm host, cm port 1884 and cm ssl true.
    EXPECT_EQ(CoreDatabase::kDevelopApiHost, Query("SELECT VALUE FROM PROPERTY WHERE KEY='api.host'"));
    EXPECT_EQ(CoreDatabase::kDevelopCmHost, Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.host'"));
    EXPECT_EQ("1884", Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.port'"));
    EXPECT_EQ("true", Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.ssl'"));
    EXPECT_TRUE(StorageEnvironment::LogContains("InitPROPERTY SQL into properties OK"));

    // Reopening keeps what was written since.
    ASSERT_EQ(0, db_.SetCoreProperty("cm.port", 8883));
    db_.CloseDataBase();
    ASSERT_EQ(0, db_.Open(path_));
    EXPECT_EQ("8883", Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.port'"));
    // Still four rows and the changed port after reopening: seeding neither duplicates rows nor
    // overwrites values written since.
    EXPECT_EQ("4", Query("SELECT count(*) FROM PROPERTY"));
}

TEST_F(CoreDatabaseTest, KeyValueRoundTrips)
{
    ASSERT_EQ(0, db_.SetGatewayProperty("device.mac", std::string("A1B2C3D4E5F6")));
    ASSERT_EQ(0, db_.SetGatewayProperty("gateway.pairingid.last", 12));
    // A value beyond int range is stored as its decimal text and read back as int64_t without
    // truncation.
    ASSERT_EQ(0, db_.SetGatewayProperty("gateway.application.start", int64_t{1234567890123}));
    ASSERT_EQ(0, db_.SetCoreProperty("qr.onoff", 1));

    std::string text;
    int number = 0;
    int64_t big = 0;
    EXPECT_EQ(0, db_.GetGatewayProperty("device.mac", text, ""));
    EXPECT_EQ("A1B2C3D4E5F6", text);
    EXPECT_EQ(0, db_.GetGatewayProperty("gateway.pairingid.last", number, 1));
    EXPECT_EQ(12, number);
    EXPECT_EQ("1234567890123", Query("SELECT VALUE FROM GATEWAY WHERE KEY='gateway.application.start'"));
    EXPECT_EQ(0, db_.GetGatewayProperty("gateway.application.start", big, 0));
    EXPECT_EQ(int64_t{1234567890123}, big);
    EXPECT_EQ(0, db_.GetCoreProperty("qr.onoff", number, 0));
    EXPECT_EQ(1, number);
}

TEST_F(CoreDatabaseTest, MissingRowIsTheDefaultAndNoError)
{
    int id = -1;
    // A missing key returns 0 and leaves the default in the output; the text getter also logs that
    // the default was used.
    EXPECT_EQ(0, db_.GetGatewayProperty("device.id", id, 0));
    EXPECT_EQ(0, id);
    std::string text;
    EXPECT_EQ(0, db_.GetCoreProperty("qr.onoff", text, "0"));
    EXPECT_EQ("0", text);
    EXPECT_TRUE(StorageEnvironment::LogContains("SQL get properties qr.onoff use default value 0"));
}

TEST_F(CoreDatabaseTest, QuotesAndSqlInKeysAndValuesAreStoredVerbatim)
{
    const std::string key = "k'); DROP TABLE GATEWAY; --";
    // Key and value carry quotes and SQL, and both tables must store them verbatim.
    const std::string value = "v' OR '1'='1\"; DELETE FROM PROPERTY; --";
    ASSERT_EQ(0, db_.SetGatewayProperty(key, value));
    ASSERT_EQ(0, db_.SetCoreProperty(key, value));
    std::string text;
    EXPECT_EQ(0, db_.GetGatewayProperty(key, text, ""));
    EXPECT_EQ(value, text);
    EXPECT_EQ(0, db_.GetCoreProperty(key, text, ""));
    EXPECT_EQ(value, text);
    // PROPERTY goes from the four seeded rows to five, so the DELETE inside the value never ran,
    // and a lookup by the value's opening text matches nothing.
    EXPECT_EQ("5", Query("SELECT count(*) FROM PROPERTY"));
    EXPECT_EQ(0, db_.GetCoreProperty("v' OR '1'='1", text, "none"));
    EXPECT_EQ("none", text);
}

TEST_F(CoreDatabaseTest, SecretsNeverReachTheLogInClear)
{
    // The device key, the signature bytes as hex and the ticket number must not appear in any log
    // line, while the log still names the key written and the pairing id.
    const std::string key = "Zq8x7Yp3Wk2LmN5vBc9d";
    ASSERT_EQ(0, db_.SetGatewayProperty("device.key", key));
    std::string text;
    db_.GetGatewayProperty("device.key", text, "");
    const unsigned char signature[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    ASSERT_EQ(0, db_.InsertPairingInfo(3, signature, sizeof(signature)));
    ASSERT_EQ(0, db_.InsertTicket(987654321u, 0));
    ASSERT_EQ(0, db_.UpdateTicketState(987654321u, 1));

    EXPECT_TRUE(StorageEnvironment::LogContains("SQL replace table Gateway 'device.key'"));
    EXPECT_TRUE(StorageEnvironment::LogContains("SQL insert pairing info '3:"));
    for (const auto& line : StorageEnvironment::LogLines()) {
        EXPECT_EQ(std::string::npos, line.find(key)) << line;
        EXPECT_EQ(std::string::npos, line.find("DEADBEEF")) << line;
        EXPECT_EQ(std::string::npos, line.find("987654321")) << line;
    }
}

// Every operation, getters included, must report the closed database instead of falling back to a
// default.
TEST_F(CoreDatabaseTest, ClosedDatabaseAnswersMinus131)
{
    db_.CloseDataBase();
    std::string text;
    int number = 0;
    int64_t big = 0;
    std::vector<unsigned> tickets;
    const unsigned char signature[] = {1};
    const std::vector<std::function<int()>> operations = {
        [&] { return db_.GetCoreProperty("cm.host", text, ""); },
        [&] { return db_.GetCoreProperty("cm.port", number, 0); },
        [&] { return db_.SetCoreProperty("cm.host", std::string("h")); },
        [&] { return db_.GetGatewayProperty("device.id", number, 0); },
        [&] { return db_.GetGatewayProperty("gateway.application.start", big, 0); },
        [&] { return db_.SetGatewayProperty("device.id", 1); },
        [&] { return db_.InsertPairingInfo(1, signature, 1); },
        [&] { return db_.InsertTicket(1, 0); },
        [&] { return db_.UpdateTicketState(1, 1); },
        [&] { return db_.LoadTicketsFromDB(tickets); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, operations[i]()) << "operation " << i;
    }
}

TEST_F(CoreDatabaseTest, MissingTablesGiveMinus132AndMinus1)
{
    db_.CloseDataBase();
    // On a file with no tables Open still succeeds and logs the failed seeding; writes report a
    // statement error while a get returns -1 and still fills in the default.
    CoreDatabase bare;
    ASSERT_EQ(0, bare.Open(env_.File("bare.db")));
    EXPECT_TRUE(StorageEnvironment::LogContains("InitPROPERTY SQL error: no such table: PROPERTY"));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, bare.SetCoreProperty("cm.host", std::string("h")));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, bare.SetGatewayProperty("device.id", 5));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, bare.InsertTicket(1, 0));
    std::string text;
    EXPECT_EQ(-1, bare.GetCoreProperty("cm.host", text, "fallback"));
    EXPECT_EQ("fallback", text);
}

// Inputs to ReSetCorePROPERTY, followed by the four values expected in the table, all as text.
struct EndpointCase {
    const char* name;
    bool official;
    const char* api_host;
    const char* cm_host;
    int cm_port;
    bool cm_ssl;
    const char* expect_api;
    const char* expect_cm_host;
    const char* expect_port;
    const char* expect_ssl;
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

class EndpointResetTest : public CoreDatabaseTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointResetTest, DefaultsThenOverridesIntoTableAndStore)
{
    const EndpointCase& c = GetParam();
    // Reset first picks the development or official defaults, then applies overrides: a non-empty
    // api host replaces its default, a cm host replaces its default, and a non-zero port given
    // with a host also sets port and ssl. A port without a host is ignored.
    db_.ReSetCorePROPERTY(c.official, c.api_host, c.cm_host, c.cm_port, c.cm_ssl);
    EXPECT_EQ(c.expect_api, Query("SELECT VALUE FROM PROPERTY WHERE KEY='api.host'"));
    EXPECT_EQ(c.expect_cm_host, Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.host'"));
    EXPECT_EQ(c.expect_port, Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.port'"));
    EXPECT_EQ(c.expect_ssl, Query("SELECT VALUE FROM PROPERTY WHERE KEY='cm.ssl'"));

    Property* property = Property::GetInstance();
    // The stale value must be overwritten by LoadCoreProperty, showing the store is refreshed from
    // the table.
    property->SetProperty("cm.host", "stale");
    db_.LoadCoreProperty();
    std::string text;
    property->GetProperty("api.host", text, "");
    EXPECT_EQ(c.expect_api, text);
    property->GetProperty("cm.host", text, "");
    EXPECT_EQ(c.expect_cm_host, text);
    property->GetProperty("cm.port", text, "");
    EXPECT_EQ(c.expect_port, text);
    property->GetProperty("cm.ssl", text, "");
    EXPECT_EQ(c.expect_ssl, text);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointResetTest,
    ::testing::Values(
        EndpointCase{"Development", false, "", "", 0, false, CoreDatabase::kDevelopApiHost,
                     CoreDatabase::kDevelopCmHost, "1884", "true"},
        EndpointCase{"Official", true, "", "", 0, false, CoreDatabase::kOfficialApiHost, CoreDatabase::kOfficialCmHost,
                     "1884", "true"},
        EndpointCase{"ApiHostOverride", true, "https://127.0.0.1:8443", "", 0, false, "https://127.0.0.1:8443",
                     CoreDatabase::kOfficialCmHost, "1884", "true"},
        EndpointCase{"CmHostWithoutPortKeepsPortAndTls", false, "", "127.0.0.1", 0, false,
                     CoreDatabase::kDevelopApiHost, "127.0.0.1", "1884", "true"},
        EndpointCase{"CmHostPortAndTls", false, "", "127.0.0.1", 18830, false, CoreDatabase::kDevelopApiHost,
                     "127.0.0.1", "18830", "false"},
        EndpointCase{"PortWithoutHostIgnored", false, "", "", 18830, false, CoreDatabase::kDevelopApiHost,
                     CoreDatabase::kDevelopCmHost, "1884", "true"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreDatabaseTest, LoadOnAClosedDatabaseKeepsTextKeysAndZeroesQr)
{
    Property* property = Property::GetInstance();
    property->SetProperty("cm.host", "kept.example");
    property->SetProperty("qr.onoff", 1);
    db_.CloseDataBase();
    // Loading from a closed database leaves text keys in Property as they were but sets qr.onoff
    // to 0.
    db_.LoadCoreProperty();
    std::string text;
    property->GetProperty("cm.host", text, "");
    EXPECT_EQ("kept.example", text);
    int qr = -1;
    property->GetProperty("qr.onoff", qr, -1);
    EXPECT_EQ(0, qr);
}

// Collects each pairing it is handed. Given a database, it writes the latest pairing id back
// during the callback to show LoadPairingInfo tolerates writes while it is handing out rows.
class RecordingReceiver : public IPairingInfoReceiver {
public:
    explicit RecordingReceiver(CoreDatabase* reentry = nullptr) : reentry_(reentry) {}
    int AddPairingInfo(unsigned short pairing_id, const unsigned char* signature, unsigned short length) override
    {
        ids.push_back(pairing_id);
        signatures.emplace_back(signature, signature + length);
        if (reentry_) {
            reentry_->SetGatewayProperty("gateway.pairingid.last", static_cast<int>(pairing_id));
        }
        return 0;
    }
    std::vector<unsigned short> ids;
    std::vector<std::vector<unsigned char>> signatures;

private:
    CoreDatabase* reentry_;
};

TEST_F(CoreDatabaseTest, PairingSignatureIsStoredAsHexAndLoadsBack)
{
    const unsigned char signature[] = {0x01, 0xAB};
    ASSERT_EQ(0, db_.InsertPairingInfo(7, signature, sizeof(signature)));
    // The bytes 0x01 0xAB are stored as uppercase hex text 01AB, and a creation date is filled in.
    EXPECT_EQ("01AB", Query("SELECT pairing_signature FROM PAIRING WHERE pairing_id=7"));
    EXPECT_NE("", Query("SELECT create_date FROM PAIRING WHERE pairing_id=7"));

    // The receiver may write to the database while it is being handed rows.
    RecordingReceiver receiver(&db_);
    ASSERT_EQ(0, db_.LoadPairingInfo(&receiver));
    ASSERT_EQ(1u, receiver.ids.size());
    EXPECT_EQ(7, receiver.ids[0]);
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0xAB}), receiver.signatures[0]);
    int last = 0;
    db_.GetGatewayProperty("gateway.pairingid.last", last, 0);
    EXPECT_EQ(7, last);
}

TEST_F(CoreDatabaseTest, TrimmedPairingsKeepTheNewestAndLoadOldestFirst)
{
    const unsigned char signature[] = {0x01, 0xAB};
    // Pairing ids wrap: the order of storing decides, not the id.
    for (int id : {65533, 65534, 1, 2, 3}) {
        ASSERT_EQ(0, db_.InsertPairingInfo(id, signature, sizeof(signature)));
    }
    // Keeping 3 of 5 drops the two stored first, 65533 and 65534, although their ids are larger;
    // the load returns the rest in storing order.
    ASSERT_EQ(0, db_.TrimPairings(3));
    RecordingReceiver receiver;
    ASSERT_EQ(0, db_.LoadPairingInfo(&receiver));
    EXPECT_EQ((std::vector<unsigned short>{1, 2, 3}), receiver.ids);
    EXPECT_EQ("3", Query("SELECT count(*) FROM PAIRING"));
}

TEST_F(CoreDatabaseTest, UnreadableSignaturesAreSkipped)
{
    {
        // The inner scope closes the raw connection before db_ reads the rows.
        BasicDatabase raw;
        ASSERT_EQ(0, raw.OpenDatabase(path_));
        // Planted signatures: odd-length text, non-hex text, empty text and one valid row 0102;
        // the over-long row follows. Only the valid row may reach the receiver.
        for (const char* text : {"0", "XYZW", "", "0102"}) {
            SqlStatement insert(raw.GetDB(), "INSERT INTO PAIRING(pairing_id, pairing_signature) VALUES(?1, ?2)");
            ASSERT_TRUE(insert.Bind(1, 1).Bind(2, std::string(text)).Execute());
        }
        SqlStatement huge(raw.GetDB(), "INSERT INTO PAIRING(pairing_id, pairing_signature) VALUES(2, ?1)");
        ASSERT_TRUE(huge.Bind(1, std::string(100000, 'A')).Execute());
    }
    RecordingReceiver receiver;
    ASSERT_EQ(0, db_.LoadPairingInfo(&receiver));
    ASSERT_EQ(1u, receiver.signatures.size());
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x02}), receiver.signatures[0]);
    // A null receiver and a null signature are both refused as bad arguments.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, db_.LoadPairingInfo(nullptr));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, db_.InsertPairingInfo(1, nullptr, 4));
}

TEST_F(CoreDatabaseTest, TicketsMoveThroughTheirStates)
{
    ASSERT_EQ(0, db_.InsertTicket(1001u, 0));
    ASSERT_EQ(0, db_.InsertTicket(1002u, 0));
    ASSERT_EQ(0, db_.InsertTicket(3000000000u, 0));
    ASSERT_EQ(0, db_.InsertTicket(1004u, 1));

    // State 2 leaves verify_date empty while state 1 fills it with a 23-character timestamp whose
    // twentieth character is a dot.
    ASSERT_EQ(0, db_.UpdateTicketState(1001u, 2));
    ASSERT_EQ(0, db_.UpdateTicketState(1002u, 1));
    EXPECT_EQ("2", Query("SELECT state FROM TICKETS WHERE ticket=1001"));
    EXPECT_EQ("", Query("SELECT verify_date FROM TICKETS WHERE ticket=1001"));
    std::string verified = Query("SELECT verify_date FROM TICKETS WHERE ticket=1002");
    EXPECT_EQ(23u, verified.size()) << verified;
    EXPECT_EQ('.', verified[19]);

    std::vector<unsigned> tickets = {42u};
    // LoadTicketsFromDB appends, keeping the 42 already present first. Only 3000000000, still in
    // state 0, comes back: 1001 and 1002 changed state and 1004 was inserted with state 1. The
    // value above 2^31 shows the unsigned ticket survives the round trip.
    ASSERT_EQ(0, db_.LoadTicketsFromDB(tickets));
    EXPECT_EQ((std::vector<unsigned>{42u, 3000000000u}), tickets);
}

TEST(CoreDatabaseSingletonTest, OpensWhereTheDbPathPointsAndReopensAfterFree)
{
    StorageEnvironment env;
    // InitDBAndTables creates the tables where the environment points, and the singleton's
    // virtual-device handle is the same connection as its main one.
    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    CoreDatabase* db = CoreDatabase::GetInstance();
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(db, CoreDatabase::GetInstanceOnly());
    EXPECT_EQ(env.File("core.db"), db->GetPath());
    ASSERT_EQ(0, db->SetGatewayProperty("device.id", 99));
    EXPECT_EQ(db->GetDB(), db->GetVDeviceDB());
    EXPECT_TRUE(db->IsVDeviceDBOpened());

    // FreeInstance closes the connection but keeps the object, so gets fail with the
    // closed-database error until GetInstance reopens the file and the stored device id 99 is read
    // back.
    CoreDatabase::FreeInstance();
    int id = 0;
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, db->GetGatewayProperty("device.id", id, 0));
    EXPECT_EQ(db, CoreDatabase::GetInstance());
    EXPECT_EQ(0, db->GetGatewayProperty("device.id", id, 0));
    EXPECT_EQ(99, id);
    CoreDatabase::FreeInstance();
}

} // namespace
