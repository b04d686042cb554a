/*
 * Tests the ZarniGateway facade: how a run mode rewrites two keys of settings.ini, how start-up
 * refuses when part of the identity or every hardware address is missing, how the serial number is
 * chosen among the record, the store and the MAC, and where the upgrade marker lies.
 * InitGatewayTest fills a Zarni_Core_Config_Data with paths in a temporary directory and a cloud
 * address on loopback. Its TearDown stops and uninitialises the gateway and resets the properties
 * the tests set, so each case starts from no gateway.
 */
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "ZarniGateway.h"
#include "ZarniGatewayCore.h"

namespace {

// One run mode and the text that RunMode and SlaverAllow must hold after it is applied.
struct RunModeCase {
    int mode;
    const char* run_mode;
    const char* slave_allow;
};

class RunModeTest : public ::testing::TestWithParam<RunModeCase> {
protected:
    void SetUp() override
    {
        Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, dir_.path());
        // Both keys start at 7, so a mode that rewrites nothing leaves 7; the comment line, the
        // trailing comment and LogLevel must survive any rewrite.
        TempDir::WriteFile(dir_.File("settings.ini"),
                           "[Application]\n; kept\nRunMode = 7 ; old\nSlaverAllow = 7\nLogLevel = 3\n");
    }
    void TearDown() override { Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, ""); }

    TempDir dir_;
};

TEST_P(RunModeTest, ModeRewritesBothKeysAndKeepsTheRest)
{
    const RunModeCase& c = GetParam();
    ZarniGateway::SetGatewayRunMode(c.mode);
    std::string text = TempDir::ReadFile(dir_.File("settings.ini"));
    EXPECT_NE(std::string::npos, text.find(std::string("RunMode = ") + c.run_mode)) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("SlaverAllow = ") + c.slave_allow)) << text;
    EXPECT_NE(std::string::npos, text.find("; kept")) << text;
    EXPECT_NE(std::string::npos, text.find("LogLevel = 3")) << text;
}

// Mode 1 writes RunMode 0 with SlaverAllow 1, mode 2 writes 1 and 0, mode 3 writes 0 and 0; modes
// 0 and 4 leave both keys at 7.
INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(RunModeCase{1, "0", "1"}, RunModeCase{2, "1", "0"},
                                           RunModeCase{3, "0", "0"}, RunModeCase{0, "7", "7"},
                                           RunModeCase{4, "7", "7"}));

constexpr char kMac[] = "A1B2C3D4E5F6";

// Copies text with its terminator into a fixed char array after checking that text plus terminator
// fits; a failing ASSERT here returns only from this helper.
template <size_t N>
void Put(char (&field)[N], const std::string& text)
{
    ASSERT_LT(text.size(), N);
    memcpy(field, text.c_str(), text.size() + 1);
}

// The facade's start-up with everything it needs from the record, no local
// broker, and the identity in between the test's to take away.
class InitGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        TempDir::WriteFile(dir_.File("settings.ini"), "[Application]\nEmbedPTPServer = 0\nDownTemplate = 0\n");
        TempDir::WriteFile(dir_.File("user.ini"), "[User]\n");
        Put(config_.config_path, dir_.path());
        Put(config_.db_path, dir_.File("db"));
        Put(config_.log_path, dir_.path());
        Put(config_.product_id, "1603a2c0b8a0f0e91603a2c0b8a0f001");
        Put(config_.product_key, "7e6ed9231a409e916bb80e5bab4f70b6");
        Put(config_.certification_id, "cert-id-1");
        Put(config_.certification_key, "cert-key-1");
        Put(config_.interface_name, "lo");
        Put(config_.cloud_host, "127.0.0.1");
        config_.cloud_port = 1;
    }
    void TearDown() override
    {
        ZarniGateway::StopZarniGateway();
        ZarniGateway::UninitZarniGateway();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
        Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, "");
        Property::GetInstance()->SetProperty(PropertyKey::kSnUseMac, 0);
    }

    // Starts the facade with a program path in the temporary directory, the given MAC (kMac unless
    // a test passes another) and the filled record; the tests expect 0 on success and -1 on
    // refusal.
    int Init(const std::string& mac = kMac)
    {
        return ZarniGateway::InitZarniGateway(dir_.File("qhb"), mac, config_, "test");
    }

    // A serial number that an earlier run stored.
    void StoreSerial(const std::string& serial)
    {
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, dir_.File("db"));
        // mkdir fails if the directory already exists, so StoreSerial can run only once per test.
        ASSERT_EQ(0, mkdir(dir_.File("db").c_str(), 0775));
        ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
        CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kDeviceSn, serial);
        // Freeing the database after the write makes Init open it again, as a later start would.
        CoreDatabase::FreeInstance();
    }

    static std::string Serial() { return ZarniGatewayCore::GetInstanceOnly()->GetSN(); }

    TempDir dir_;
    Zarni_Core_Config_Data config_;
};

// Case name, byte offset of the record field to blank, and the log text the refusal must produce.
struct MissingCase {
    const char* name;
    size_t offset;
    const char* log;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingIdentityTest : public InitGatewayTest, public ::testing::WithParamInterface<MissingCase> {};

// Without a part of its identity the gateway cannot be registered: the
// start-up ends with a failure and says which part is missing.
TEST_P(MissingIdentityTest, StartUpFailsNamingThePart)
{
    // A zero at the field's first byte makes that char array an empty string while every other
    // field keeps what SetUp put there.
    reinterpret_cast<char*>(&config_)[GetParam().offset] = '\0';
    EXPECT_EQ(-1, Init());
    EXPECT_FALSE(ZarniGateway::IsInited());
    EXPECT_TRUE(CapturedLog::AnyContains(GetParam().log)) << GetParam().log;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, MissingIdentityTest,
    ::testing::Values(
        MissingCase{"CertificateId", offsetof(Zarni_Core_Config_Data, certification_id),
                    "Gateway cert id or cert key unknwon, application exit"},
        MissingCase{"CertificateKey", offsetof(Zarni_Core_Config_Data, certification_key),
                    "Gateway cert id or cert key unknwon, application exit"},
        MissingCase{"ProductId", offsetof(Zarni_Core_Config_Data, product_id),
                    "Gateway product id unknwon, application exit."},
        MissingCase{"ProductKey", offsetof(Zarni_Core_Config_Data, product_key),
                    "Gateway product key unknwon, application exit."}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

// Loopback of a network namespace of its own, up, so that the gateway finds
// an address at once; the namespace has no other interface.
bool OnlyLoopback()
{
    // unshare moves this process into a new network namespace whose only interface is loopback,
    // down until raised; without the privilege it fails and the caller gets false.
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The comma expression adds IFF_UP to the flags just read and writes them back; the chain
    // stops at the first failure, so up is true only if the socket opened and both ioctl calls
    // succeeded.
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
              (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

// A box with no hardware address of its own and none given or stored cannot
// be told apart from any other: the start-up ends.
TEST_F(InitGatewayTest, WithoutAnyHardwareAddressStartUpFails)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a network namespace of its own needs root";
    }
    // Under an emulator the child cannot run the test program again: it
    // forks only.
    ::testing::FLAGS_gtest_death_test_style = getenv("ZARNI_EMULATOR") ? "fast" : "threadsafe";
    // The namespace change happens in the death test's child, keeping it out of the rest of the
    // suite; exit code 2 means the namespace could not be set up, 1 that Init was not refused as
    // expected, 0 that it was.
    EXPECT_EXIT(
        {
            if (!OnlyLoopback()) {
                _exit(2);
            }
            bool refused = Init("") == -1 && !ZarniGateway::IsInited() &&
                           CapturedLog::AnyContains("Gateway mac unknwon, application exit.");
            _exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// stored is written before start (empty for nothing), given goes into the record, sn_use_mac is
// the record's mode and serial is what the core must report.
struct SerialCase {
    const char* name;
    const char* stored;
    const char* given;
    int sn_use_mac;
    const char* serial;
    // What is left stored for the next start.
    const char* kept;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialChoiceTest : public InitGatewayTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialChoiceTest, SerialComesFromTheRecordTheStoreOrTheMac)
{
    const SerialCase& c = GetParam();
    // An empty stored value skips StoreSerial, so nothing is written to the database beforehand.
    if (*c.stored) {
        StoreSerial(c.stored);
    }
    Put(config_.device_sn, c.given);
    config_.sn_use_mac = c.sn_use_mac;
    ASSERT_EQ(0, Init());
    EXPECT_EQ(c.serial, Serial());
    std::string kept;
    CoreDatabase::GetInstance()->GetGatewayProperty(PropertyKey::kDeviceSn, kept, "");
    EXPECT_EQ(c.kept, kept);
}

// With mode 0 a given serial wins over a stored one; in these cases a given serial is not written
// to the store, and one that differs from the stored value leaves nothing stored. Modes 1 and 2
// report kMac whatever is given or stored, and mode 3 keeps the given serial as mode 0 does.
INSTANTIATE_TEST_SUITE_P(
    Choices, SerialChoiceTest,
    ::testing::Values(SerialCase{"NoneAnywhere", "", "", 0, "", ""},
                      SerialCase{"GivenOnly", "", "SN-GIVEN", 0, "SN-GIVEN", ""},
                      SerialCase{"StoredOnly", "SN-STORED", "", 0, "SN-STORED", "SN-STORED"},
                      SerialCase{"GivenDiffersFromStored", "SN-STORED", "SN-GIVEN", 0, "SN-GIVEN", ""},
                      SerialCase{"GivenEqualsStored", "SN-SAME", "SN-SAME", 0, "SN-SAME", "SN-SAME"},
                      SerialCase{"MacAsSerial", "", "SN-GIVEN", 1, kMac, ""},
                      SerialCase{"MacAsSerialSecondMode", "SN-STORED", "", 2, kMac, "SN-STORED"},
                      SerialCase{"OtherModeKeepsTheSerial", "", "SN-GIVEN", 3, "SN-GIVEN", ""}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return info.param.name; });

} // namespace

namespace {

struct MarkerCase {
    const char* name;
    const char* run_dir;
    const char* upgrade_dir;
    const char* marker;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class UpgradeMarkerTest : public ::testing::TestWithParam<MarkerCase> {
protected:
    // Both variables are removed after each case so the next case and later suites start without
    // them.
    void TearDown() override
    {
        unsetenv("QHB_RUN_DIR");
        unsetenv("QHB_UPGRADE_DIR");
    }
};

void SetOrClear(const char* name, const char* value)
{
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// A packaged box keeps the marker with its state, apart from the run
// directory that a reboot empties; without the variable it stays with the
// other run-time files.
TEST_P(UpgradeMarkerTest, LiesWhereTheVariablesSay)
{
    const MarkerCase& c = GetParam();
    SetOrClear("QHB_RUN_DIR", c.run_dir);
    SetOrClear("QHB_UPGRADE_DIR", c.upgrade_dir);
    EXPECT_EQ(c.marker, ZarniGateway::UpgradeMarkerPath());
}

// Without either variable the marker lies in /tmp; QHB_RUN_DIR alone puts it there;
// QHB_UPGRADE_DIR wins over it and its trailing slash adds no second separator; an empty
// QHB_UPGRADE_DIR counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Places, UpgradeMarkerTest,
    ::testing::Values(MarkerCase{"Default", nullptr, nullptr, "/tmp/upgradeinfo.ini"},
                      MarkerCase{"RunDirectory", "/run/zarni/qhb", nullptr, "/run/zarni/qhb/upgradeinfo.ini"},
                      MarkerCase{"StateDirectory", "/run/zarni/qhb", "/var/lib/zarni/", "/var/lib/zarni/upgradeinfo.ini"},
                      MarkerCase{"EmptyMeansUnset", "/run/q", "", "/run/q/upgradeinfo.ini"}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

} // namespace
