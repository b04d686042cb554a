/*
 * Tests the adapter's self-upgrade over MQTT. An operation call makes it ask the gateway for a
 * firmware check, and a check result naming a package url, md5 and size makes it download, verify,
 * unpack and run the package's update.sh. SelfUpgrade starts a broker, the gateway and the adapter
 * with no hub, builds a tar.gz whose script writes a mark file, and serves it with python's
 * http.server on loopback. Tests publish CheckResult payloads and then watch the adapter log, the
 * mark file and what is unpacked under the root. StalledServer accepts connections and never
 * answers, which keeps a download running while a second request arrives.
 */
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "FreePort.h"

namespace {

// Hashes through OpenSSL's EVP_Digest and prints each byte as two lower-case hex digits; MD5 gives
// 16 bytes, so 32 characters.
std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// The gateway's firmware answer for the adapter, as the plug-in manager sends it.
std::string CheckResult(const std::string& url, const std::string& md5, size_t size, int target = 1052)
{
    Json::Value result(Json::objectValue);
    result["msg_id"] = 15;
    result["mac"] = AdapterRun::kGwId;
    result["product_id"] = "1603bcc0b2ca03e91603bcc0b2cab201";
    result["resultcode"] = 0;
    // 1051 matches the current_version the adapter reports in its check, and the default target of
    // 1052 offers a newer version; a target of 1051 offers none.
    result["from_version"] = 1051;
    result["from_version_md5"] = "00000000000000000000000000000000";
    result["target_version"] = target;
    result["target_version_url"] = url;
    result["target_version_md5"] = md5;
    result["target_version_size"] = static_cast<Json::UInt64>(size);
    return CompactJson(result);
}

// The adapter on the broker, without a hub, and a web server with an upgrade
// package whose script leaves a mark.
class SelfUpgrade : public AdapterFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.Start());
        ASSERT_TRUE(gateway_.Connect());
        ASSERT_TRUE(adapter_.Start({"--broker", "127.0.0.1:" + std::to_string(broker_.port()), "--hub-port",
                                    std::to_string(FreePort())}));
        ASSERT_TRUE(gateway_.WaitFor("qTbmWn730842/out/316523/heartbeat")) << "subscribed";

        // The archive's top directory is tarvomelora, so it unpacks to the
        // /tmp/tarvomelora/update.sh path under the root that the tests check for.
        std::filesystem::create_directories(web_.File("src/tarvomelora"));
        TempDir::WriteFile(web_.File("src/tarvomelora/update.sh"), "echo upgraded > " + web_.File("mark") + "\n");
        std::filesystem::create_directories(web_.File("site"));
        ChildProcess tar;
        ASSERT_TRUE(tar.Start({"tar", "-czf", web_.File("site/pkg.tgz"), "-C", web_.File("src"), "tarvomelora"}));
        ASSERT_EQ(0, tar.Wait(10000));
        package_ = TempDir::ReadFile(web_.File("site/pkg.tgz"));
        ASSERT_FALSE(package_.empty());
        ASSERT_TRUE(server_.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(webPort_), "--bind",
                                   "127.0.0.1", "--directory", web_.File("site")},
                                  web_.File("http.log")));
        // http.server needs a moment to bind; a download started before then would be refused.
        ASSERT_TRUE(WaitForPort(webPort_, 10000));
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(webPort_) + path; }
    bool Marked() const { return access(web_.File("mark").c_str(), F_OK) == 0; }
    void Answer(const std::string& result) { gateway_.Publish(Topic("/firmware/check/result"), result); }

    TempDir web_;
    int webPort_ = FreePort();
    ChildProcess server_;
    std::string package_;
};

TEST_F(SelfUpgrade, OperationCallAsksForAFirmwareCheck)
{
    // The check request keeps mac and product_id from the call but carries its own msg_id 2, type
    // 1 and the adapter's version 1051.
    gateway_.Publish(std::string("$zarni/ptpo/") + AdapterRun::kGwId + "/optcall",
                     R"({"msg_id":5,"mac":"A","product_id":"P","param1":"k","param2":"1|2","callcode":1})");
    auto check = gateway_.WaitFor(Topic("/firmware/check"));
    ASSERT_TRUE(check);
    EXPECT_EQ(ParseJson(R"({"msg_id":2,"mac":"A","product_id":"P","type":1,"current_version":1051,"identify":120})"),
              check->json);
}

TEST_F(SelfUpgrade, OnlyACheckedPackageIsUnpackedAndRun)
{
    const std::string unpacked = adapter_.RootFile("/tmp/tarvomelora/update.sh");
    const std::string md5 = Md5Hex(package_);

    // The target equals the current version, so the answer is turned down before any download.
    Answer(CheckResult(Url("/pkg.tgz"), md5, package_.size(), 1051));
    EXPECT_TRUE(adapter_.WaitForLog("does not allow an upgrade"));

    // A checksum that cannot match: the package is downloaded, then rejected, so nothing is
    // unpacked.
    Answer(CheckResult(Url("/pkg.tgz"), "0123456789abcdef0123456789abcdef", package_.size()));
    ASSERT_TRUE(adapter_.WaitForLog("tarvomelora OTA failed", 10000));
    EXPECT_NE(std::string::npos, adapter_.Log().find("md5"));
    EXPECT_FALSE(std::filesystem::exists(unpacked)) << "a package with the wrong md5 is never opened";

    const std::string trap = web_.File("trap");
    // The url ends in shell syntax that would create the trap file if the url were run through a
    // shell; ${IFS} keeps spaces out of the url, and the path does not exist, so the download
    // fails.
    Answer(CheckResult(Url("/none.tgz;touch${IFS}" + trap), md5, package_.size()));
    ASSERT_TRUE(adapter_.WaitForLog("download of", 10000));
    // The second "ready" line means this failed download has been fully handled before the trap
    // file is checked.
    ASSERT_TRUE(adapter_.WaitForLogCount("ready for a new request", 2, 10000));
    EXPECT_FALSE(std::filesystem::exists(trap)) << "the url never reaches a shell";

    Answer(CheckResult(Url("/pkg.tgz"), md5, package_.size()));
    // Wait gives the raw status, and 0 means the process exited with code 0.
    ASSERT_EQ(0, adapter_.Wait(15000)) << "the update script ends the adapter";
    EXPECT_TRUE(Marked());
    EXPECT_TRUE(std::filesystem::exists(unpacked));
    EXPECT_TRUE(std::filesystem::exists(adapter_.RootFile("/home/rq/tarvomelora/tarvomelora.bin")));
}

// A web server that takes connections and never answers: a download from it
// runs until it is ended.
class StalledServer {
public:
    // Binds to port 0 so the kernel picks a free port, which getsockname reads back; port_ stays 0
    // if any step fails.
    StalledServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~StalledServer()
    {
        for (int fd : accepted_) {
            close(fd);
        }
        close(fd_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pkg.tgz"; }
    // True when a client connected within timeoutMs.
    bool Connected(int timeoutMs)
    {
        // Accepts at most one waiting connection per call; with timeout 0 it only checks, without
        // blocking. Accepted sockets stay open until destruction so the client waits with no
        // reply.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        accepted_.push_back(accept(fd_, nullptr, nullptr));
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

TEST_F(SelfUpgrade, SecondRequestWhileOneRunsStartsNoSecondDownload)
{
    StalledServer stalled;
    const std::string md5 = Md5Hex(package_);
    Answer(CheckResult(stalled.Url(), md5, package_.size()));
    ASSERT_TRUE(stalled.Connected(10000)) << "the first download runs";
    Answer(CheckResult(stalled.Url(), md5, package_.size()));
    ASSERT_TRUE(adapter_.WaitForLog("OTA upgrader task in running.ignore current req."));
    // By this point the adapter has logged the refusal, so a pending connection here would mean a
    // second download began.
    EXPECT_FALSE(stalled.Connected(0)) << "the second request was refused before any download";
    EXPECT_TRUE(adapter_.Running());
    EXPECT_FALSE(std::filesystem::exists(adapter_.RootFile("/tmp/tarvomelora"))) << "nothing unpacked";
}

} // namespace
