// The local encrypted session: round trip of a datapoint read through the
// gateway's device side (encrypt, MQTT-SN, UDP, decrypt, answer, encrypt
// again) beside a bare UDP echo of the same sizes on loopback, same client,
// same run; then many apps holding sessions through keep-alives, none
// dropped, and the memory each session costs.
//   bench_local_session [APPS] [HOLD_SECONDS]   (default 64 and 120)
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalTestApp.h"
#include "LocalTestFrames.h"
#include "XUdpServer.h"
#include "ZarniCore_Device.h"
#include "ZarniSNDeviceClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace local_test;

// Round trips per side in the first phase, timed alternately.
constexpr int kRounds = 3000;

// The device side's callbacks. Most do nothing. Disconnects are counted in dropped, which decides
// the exit status, and pair ids are handed out from last.
class BenchCore : public IZarniLocalDeviceCallback {
public:
    void OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent&) override {}
    void OnInterfaceLocalAppConnect(IZarniLocalApp*) override {}
    void OnInterfaceLocalAppDisconnect(IZarniLocalApp*, int) override { ++dropped; }
    void OnInterfaceLocalAppSessionOpen(IZarniLocalApp*) override {}
    void OnInterfaceLocalAppSessionClose(IZarniLocalApp*, int) override {}
    void OnInterfaceTopicRegister(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceTopicPublish(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceRecvMessage(IZarniLocalApp*, const char*, const unsigned char*, int) override {}
    // kPairIdNext increments last and returns the new id, kPairIdCommit returns 0, and any other
    // event returns the current id unchanged. Example: after two Next events, a query returns 2.
    int OnLocalGetPairIdEvent(int event) override { return event == kPairIdNext ? ++last : (event == kPairIdCommit ? 0 : last.load()); }
    int OnLocalPairEvent(int, const ZarniPairingInfo&) override { return 0; }
    int OnLocalTicketEvent(int, ZarniCore_DeviceTicket&) override { return 0; }
    int OnLocalDataPointSet(const unsigned char*, int) override { return 0; }
    // Twelve datapoints' worth of entries.
    int OnLocalDataPointGet(const std::vector<int>&, std::vector<unsigned char>& out) override
    {
        // The answer is always 64 bytes, whatever indexes are asked for, so every reply has the
        // same size and the echo can match it.
        out.assign(64, 0x5A);
        return 0;
    }
    std::atomic<int> last{0};
    std::atomic<int> dropped{0};
};

// Resident set size in kB, parsed from the number after the six-character VmRSS: prefix of
// /proc/self/status. Returns 0 when the line is not found.
long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy and sorts it. The median is at size / 2 and p99 at size * 99 / 100; with
// 3,000 samples these are indexes 1500 and 2970.
void Report(const char* name, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    printf("%-28s median %8.1f us  p99 %8.1f us  (%zu rounds)\n", name, samples[samples.size() / 2],
           samples[samples.size() * 99 / 100], samples.size());
}

// A bare UDP echo on loopback that answers with a datagram of the given size.
class Echo {
public:
    // Binds port 0 on loopback so the kernel picks a free port. getsockname reads that port back
    // before the thread starts, so Port is valid as soon as the constructor returns.
    explicit Echo(size_t answer_size) : answer_(answer_size, 0x33)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Echo()
    {
        // Run checks stop_ at least every 100 ms because of its poll timeout, so join waits at
        // most about that long.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    unsigned short Port() const { return port_; }

private:
    void Run()
    {
        // 65,536 bytes holds any UDP datagram. The content is discarded, and each datagram gets
        // the fixed answer_ sent back to its sender.
        std::vector<uint8_t> buffer(65536);
        while (!stop_) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            if (recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length) > 0) {
                sendto(fd_, answer_.data(), answer_.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
            }
        }
    }
    std::vector<uint8_t> answer_;
    int fd_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument makes atoi return 0.
    const int apps = argc > 1 ? std::atoi(argv[1]) : 64;
    const int hold_seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    XUdpServer server;
    // Port 0 is passed, and the apps later connect to whatever GetBoundPort reports.
    if (server.Start(0) != 0) {
        fprintf(stderr, "no UDP socket\n");
        return 1;
    }
    BenchCore core;
    ZarniSNDeviceClient device(&server);
    ZarniSNDeviceClient::Identity identity;
    identity.product_id = "bench";
    identity.mac_hex = "A1B2C3D4E5F6";
    device.SetIdentity(identity);
    device.SetLocalDeviceCallback(&core);
    device.LocalDeviceStart();
    const std::string client_id = device.GetMQTTSNClientID();

    // Round trips: the same app alternates a datapoint read and an echo of
    // the same sizes.
    {
        // Connect, AskInfoV6, Pair and OpenSession are the steps every app takes before it can use
        // a session; the holding phase repeats them for each app.
        LocalTestApp app(server.GetBoundPort());
        app.Connect(client_id);
        app.AskInfoV6(client_id);
        ZarniPairingInfo info = app.Pair(client_id, SimpleDHKey::kStrong);
        auto session = app.OpenSession(client_id, info, SimpleDHKey::kStrong);
        if (!session) {
            fprintf(stderr, "no session\n");
            return 1;
        }
        const std::string hex = session->GetSessionIDHex();
        const std::string get = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_DATAPOINT_GET, hex);
        const std::string result = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, hex);
        Data request;
        Put32(request, 1);
        Put16(request, 1);
        // Sealed once outside the loop, and each reply is opened only after its time is taken. The
        // session figure therefore holds the device side's decrypt, answer and encrypt plus
        // transport, but not the app's own crypto.
        const Data sealed = Seal(session.get(), get, request);
        // One untimed exchange gives the size of a real answer, which is used to size the echo.
        app.Publish(get, sealed);
        const Data answer = app.ReceivePublish(result);
        // Both echo sizes come from the real datagrams, each with the same seven bytes added, so
        // the two sides carry equal amounts.
        const size_t request_size = sealed.size() + 7;
        const size_t answer_size = answer.size() + 7;
        Echo echo(answer_size);
        LocalTestApp echo_client(echo.Port());
        std::vector<double> session_rtt;
        std::vector<double> echo_rtt;
        for (int i = 0; i < kRounds; ++i) {
            auto start = Clock::now();
            app.Publish(get, sealed);
            Data got = app.ReceivePublish(result);
            session_rtt.push_back(Micros(Clock::now() - start));
            // An empty result means the reply failed to open; the bench exits with 1 instead of
            // reporting timings.
            if (Open(session.get(), result, got).empty()) {
                fprintf(stderr, "answer %d did not open\n", i);
                return 1;
            }
            start = Clock::now();
            echo_client.Send(Data(request_size, 0x11));
            echo_client.Receive();
            echo_rtt.push_back(Micros(Clock::now() - start));
        }
        printf("datagrams: request %zu bytes, answer %zu bytes\n", request_size, answer_size);
        Report("encrypted datapoint/get", session_rtt);
        Report("bare UDP echo", echo_rtt);
        // The device side is restarted between phases. The round-trip app goes out of scope when
        // the block ends, so the holding phase starts afresh.
        device.LocalDeviceStop();
        device.LocalDeviceStart();
    }

    // Many apps holding sessions.
    const long rss_before = RssKb();
    // Apps and sessions are kept in vectors so that they stay alive for the whole hold. unique_ptr
    // keeps each app at a fixed address while the vector grows, so the reference app stays valid.
    std::vector<std::unique_ptr<LocalTestApp>> holders;
    std::vector<std::unique_ptr<ZarniMQTTSNSession>> sessions;
    for (int i = 0; i < apps; ++i) {
        holders.push_back(std::make_unique<LocalTestApp>(server.GetBoundPort()));
        LocalTestApp& app = *holders.back();
        app.Connect(client_id);
        app.AskInfoV6(client_id);
        ZarniPairingInfo info = app.Pair(client_id, SimpleDHKey::kStrong);
        sessions.push_back(app.OpenSession(client_id, info, SimpleDHKey::kStrong));
        if (!sessions.back()) {
            fprintf(stderr, "app %d has no session\n", i);
            return 1;
        }
    }
    // The RSS gain divided by the app count. It includes the apps' own memory in this process, as
    // the printout says.
    const long rss_after = RssKb();
    printf("%d sessions open: %d connections; memory %.1f KiB per session (RSS, apps' side included)\n", apps,
           device.GetLocalAppCount(), static_cast<double>(rss_after - rss_before) / apps);
    const auto end = Clock::now() + std::chrono::seconds(hold_seconds);
    int pings = 0;
    // Every 50 ms each app in turn calls ServePings(0), and the returned counts are summed into
    // pings.
    while (Clock::now() < end) {
        for (auto& app : holders) {
            pings += app->ServePings(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    printf("held %d s: %d connections left, %d dropped, %d keep-alives answered\n", hold_seconds,
           device.GetLocalAppCount(), core.dropped.load(), pings);
    device.LocalDeviceStop();
    // Exits 0 only when no connection is left after the stop and no disconnect was reported during
    // the run.
    return device.GetLocalAppCount() == 0 && core.dropped == 0 ? 0 : 1;
}
