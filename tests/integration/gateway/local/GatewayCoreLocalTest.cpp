/*
 * Checks the real core's device side over a real UDP socket with its core database in a temporary
 * folder, seeded with pairing 7 and last pairing id 7. One test connects a test app, opens a
 * session with the stored pairing, makes a new pairing and asks for a ticket, then reads the
 * database to see that pairing and ticket were kept. Another drives the core's C API by the cloud
 * client's handle, a third issues tickets past the open-ticket cap, and the last runs a slave core
 * in app mode and catches its advertise on the master's port. Each test frees the singletons it
 * used and clears kDbPath at its end.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "HexBytes.h"
#include "LocalTestApp.h"
#include "LocalTestFrames.h"
#include "OfflineCoreSettings.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "XUdpServer.h"
#include "ZarniCoreApi.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSubDevice.h"

namespace {

using namespace local_test;

// Collects the rows LoadPairingInfo hands over, in the order it hands them, with each signature as
// hex; returning 0 accepts every row.
class StoredPairings : public IPairingInfoReceiver {
public:
    int AddPairingInfo(unsigned short id, const unsigned char* signature, unsigned short length) override
    {
        rows.emplace_back(id, Hex(signature, length));
        return 0;
    }
    std::vector<std::pair<int, std::string>> rows;
};

const uint8_t kStoredSignature[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// The real core with its device side on a real UDP socket and its core
// database in a temporary folder holding one pairing from an earlier run.
class GatewayCoreLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseOfflineCoreSettings(dir_.path(), 1);
        ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
        // Seeding pairing 7 and a last id of 7 is what makes the next pairing's id 8.
        ASSERT_EQ(0, CoreDatabase::GetInstance()->InsertPairingInfo(7, kStoredSignature, 16));
        ASSERT_EQ(0, CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kPairingIdLast, 7));
        // The server binds port 0, and the app is pointed at whatever port it was given through
        // GetBoundPort.
        ASSERT_EQ(0, XUdpServer::GetInstance()->Start(0));
        core_ = std::make_unique<ZarniGatewayCore>();
        core_->InitGateway("prod-1", "key", "A1B2C3D4E5F6", "SN1", "", "", "token");
        ASSERT_NE(nullptr, core_->GetLocalDevice());
        core_->GetLocalDevice()->LocalDeviceStart();
        app_ = std::make_unique<LocalTestApp>(XUdpServer::GetInstance()->GetBoundPort());
    }

    void TearDown() override
    {
        // The app goes before the core and the core before the singletons, so nothing still
        // running reaches a freed instance.
        app_.reset();
        core_.reset();
        XUdpServer::FreeInstance();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
    }

    TempDir dir_;
    std::unique_ptr<ZarniGatewayCore> core_;
    std::unique_ptr<LocalTestApp> app_;
};

TEST_F(GatewayCoreLocalTest, StoredPairingsOpenSessionsAndNewOnesAreStored)
{
    // Installed before any pairing work so every line that could hold the new signature is
    // captured for the check further down.
    CapturedLog::Install();
    ZarniSNDeviceClient* device = core_->GetLocalDevice();
    // One pairing, the seeded row, is loaded when the device side starts.
    EXPECT_EQ(1, device->GetPairingInfoCount());
    std::string id = app_->Connect(device->GetMQTTSNClientID());
    // The information names the cloud id the gateway has now, not the one
    // it had when the device side was made.
    core_->SetDeviceConnectInfo(31337, "0123456789abcdef0123456789abcdef");
    Data info = app_->AskInfoV6(id);
    const std::string info_hex = Hex(info);
    EXPECT_NE(std::string::npos, info_hex.find("04001600007a69")) << info_hex;

    // The pairing of an earlier run opens a session.
    ZarniPairingInfo stored(7, kStoredSignature, 16);
    EXPECT_NE(nullptr, app_->OpenSession(id, stored, SimpleDHKey::kStrong));

    // A new pairing takes the next id; id and signature are stored.
    ZarniPairingInfo fresh = app_->Pair(id, SimpleDHKey::kStrong);
    // Next id after the stored last id 7.
    EXPECT_EQ(8, fresh.GetPairingID());
    int last = 0;
    CoreDatabase::GetInstance()->GetGatewayProperty(PropertyKey::kPairingIdLast, last, 0);
    EXPECT_EQ(8, last);
    StoredPairings rows;
    ASSERT_EQ(0, CoreDatabase::GetInstance()->LoadPairingInfo(&rows));
    // rows[1] is read as the new pairing, which relies on the seeded row being loaded first.
    ASSERT_EQ(2u, rows.rows.size());
    unsigned short length = 0;
    EXPECT_EQ(8, rows.rows[1].first);
    EXPECT_EQ(Hex(fresh.GetPairingSignature(length), 16), rows.rows[1].second);
    // The signature keys every session of the app: never in the log.
    EXPECT_FALSE(CapturedLog::HoldsHexOf(fresh.GetPairingSignature(length), 16));
    EXPECT_EQ(2, device->GetPairingInfoCount());

    // A ticket asked for in the session is the core's, kept in its table.
    auto session = app_->OpenSession(id, fresh, SimpleDHKey::kStrong);
    ASSERT_TRUE(session);
    const std::string hex = session->GetSessionIDHex();
    Data request;
    // The first two answer bytes echo this 0x0042 request value, followed by 0004 as given, then
    // four ticket bytes.
    Put16(request, 0x0042);
    const std::string topic = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_TICKET_GET, hex);
    app_->Publish(topic, Seal(session.get(), topic, request));
    const std::string result = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_TICKET_GET_RESULT, hex);
    Data answer = Open(session.get(), result, app_->ReceivePublish(result));
    ASSERT_EQ(8u, answer.size());
    EXPECT_EQ("00420004", Hex(Data(answer.begin(), answer.begin() + 4)));
    // Bytes 4 to 7 are joined most significant first, e.g. 01 02 03 04 gives 0x01020304; only
    // answer[4] is widened to uint32_t, since a byte of 0x80 or more shifted by 24 would not fit
    // in int.
    uint32_t ticket = (static_cast<uint32_t>(answer[4]) << 24) | (answer[5] << 16) | (answer[6] << 8) | answer[7];
    std::vector<unsigned> tickets;
    CoreDatabase::GetInstance()->LoadTicketsFromDB(tickets);
    EXPECT_NE(tickets.end(), std::find(tickets.begin(), tickets.end(), ticket));
}

TEST_F(GatewayCoreLocalTest, TheCoreApiReachesTheDeviceSideByTheCloudClientsHandle)
{
    // The device side is reached by the cloud client's number, which must be positive.
    int handle = core_->GetClientNumber();
    ASSERT_GT(handle, 0);
    IZarniLocalDevice* local = nullptr;
    ASSERT_EQ(0, ZarniCore_QueryLocalDeviceInterface(handle, &local));
    EXPECT_EQ(core_->GetLocalDevice(), local);
    EXPECT_EQ(0, ZarniCore_LocalDeviceAddPairingInfo(handle, 9, kStoredSignature, 16));
    // A 15-byte signature is refused, and it adds nothing: the count below is the seeded 7 plus 9.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, ZarniCore_LocalDeviceAddPairingInfo(handle, 9, kStoredSignature, 15));
    EXPECT_EQ(2, core_->GetLocalDevice()->GetPairingInfoCount());
    EXPECT_EQ(0, ZarniCore_LocalDeviceDelPairingInfo(handle, 9));
    // Deleting the same id twice fails the second time.
    EXPECT_EQ(ZARNI_ERR_NO_PAIRING_ID, ZarniCore_LocalDeviceDelPairingInfo(handle, 9));
    // Reset removes every pairing, the seeded one included.
    EXPECT_EQ(0, ZarniCore_LocalDeviceResetPairingInfo(handle));
    EXPECT_EQ(0, core_->GetLocalDevice()->GetPairingInfoCount());
    // This core runs as a device, so the app-only advertise call is refused; handle + 1000 names
    // no client.
    EXPECT_EQ(ZARNI_ERR_NOT_AN_APP, ZarniCore_LocalAdvertise(handle));
    EXPECT_EQ(ZARNI_ERR_NO_CLIENT, ZarniCore_LocalDeviceStart(handle + 1000));
}

} // namespace

namespace {

// Apps that ask for ticket after ticket leave only the newest open, in
// memory and in the table; an older one no longer verifies.
TEST_F(GatewayCoreLocalTest, TheGatewaysOwnTicketsAreCapped)
{
    std::vector<uint32_t> issued;
    // A hundred new tickets, every one recorded in order, so issued.front() is the oldest and
    // issued.back() the newest.
    for (int i = 0; i < 100; ++i) {
        ZarniCore_DeviceTicket record;
        ASSERT_EQ(0, core_->OnLocalTicketEvent(E_DEVICE_TICKET_NEW, record));
        issued.push_back(record.Value());
    }
    EXPECT_EQ(static_cast<size_t>(ZarniSubDevice::kMaxOpenTickets), core_->GetTickets().GetTickets().size());
    std::vector<unsigned> pending;
    CoreDatabase::GetInstance()->LoadTicketsFromDB(pending);
    EXPECT_EQ(static_cast<size_t>(ZarniSubDevice::kMaxOpenTickets), pending.size());
    ZarniCore_DeviceTicket oldest;
    oldest.SetValue(issued.front());
    core_->OnLocalTicketEvent(E_DEVICE_TICKET_VERIFY, oldest);
    // A result of 0 means the ticket no longer verifies; the newest gives 1.
    EXPECT_EQ(0, oldest.result);
    ZarniCore_DeviceTicket newest;
    newest.SetValue(issued.back());
    core_->OnLocalTicketEvent(E_DEVICE_TICKET_VERIFY, newest);
    EXPECT_EQ(1, newest.result);
}

} // namespace

namespace {

// A slave core: no device side, an app client whose gateway side
// advertises to the master's port.
TEST(GatewaySlaveLocalTest, AppModeAdvertisesToTheMastersPort)
{
    TempDir dir;
    UseOfflineCoreSettings(dir.path(), 1);
    ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
    Property* property = Property::GetInstance();
    // Run mode 1 is set before the core is made, which is why it builds no device side.
    property->SetProperty(PropertyKey::kRunMode, 1);
    ASSERT_EQ(0, XUdpServer::GetInstance()->Start(0));
    // Broadcasts go to the loopback address so the master app on this host receives the advertise.
    XUdpServer::GetInstance()->SetBroadcastAddress("127.0.0.1");
    LocalTestApp master(XUdpServer::GetInstance()->GetBoundPort());
    // The master app's own port is given as the master port, so the advertise is aimed at it.
    property->SetProperty(PropertyKey::kLocalMasterPort, master.Port());
    ZarniMQTTClientManager::GetInstance();
    {
        auto core = std::make_unique<ZarniGatewayCore>();
        core->InitGateway("prod-1", "key", "A1B2C3D4E5F6", "SN1", "", "", "token");
        EXPECT_EQ(nullptr, core->GetLocalDevice());
        // App mode is started by calling the message handler directly on the test thread.
        core->OnPostMessage(ZarniGatewayCore::kMsgStartAppMode, nullptr, nullptr);
        int handle = core->GetAppClientNumber();
        ASSERT_GT(handle, 0);
        EXPECT_EQ(0, ZarniCore_LocalAdvertise(handle));
        EXPECT_EQ(ZARNI_ERR_NOT_A_DEVICE, ZarniCore_LocalDeviceStart(handle));
        // Waits up to 10000 for an ADVERTISE frame; the parsed duration must be 30 and the gateway
        // id non-zero.
        std::vector<uint8_t> advertise = master.ReceiveType(MQTTSN_ADVERTISE, 10000);
        MQTTSNAdvertise parsed;
        ASSERT_EQ(0, MQTTSNCodec::DeserializeAdvertise(advertise.data(), static_cast<int>(advertise.size()), parsed));
        EXPECT_EQ(30, parsed.duration);
        EXPECT_NE(0, parsed.gateway_id);
        core->StopGateway();
        // Stopping the gateway drops the app client, so its number returns to 0.
        EXPECT_EQ(0, core->GetAppClientNumber());
    }
    // Run mode and master port are set back so tests after this one neither run as a slave nor
    // advertise to this test's port.
    property->SetProperty(PropertyKey::kRunMode, 0);
    property->SetProperty(PropertyKey::kLocalMasterPort, 10000);
    XUdpServer::FreeInstance();
    CoreDatabase::FreeInstance();
    ZarniMQTTClientManager::FreeInstance();
    property->SetProperty(PropertyKey::kDbPath, "");
}

} // namespace
