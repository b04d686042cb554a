/*
 * Drives a real QN_Client against a hub that the test plays over a loopback TCP socket. It checks
 * the status sequence, the login handshake, the splitting of traffic into '!'..'$' frames, and
 * recovery after a refused login, a silent hub or a dropped connection. TinyHub holds the
 * listening and the accepted socket. RecordingHandler records status changes and delivered
 * messages under a mutex and lets the test wait for them. The HubLink fixture ties these together,
 * and each test calls Start or LogIn first, so the client has connected and sent its login before
 * anything else.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CheckedJson.h"
#include "QN_Client.h"

namespace {

// The exact bytes the client must send first on every new connection; Start and the reconnect
// tests compare received text to it byte for byte.
constexpr char kLogin[] = "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"hub_access\","
                          "\"password\":\"hub_access\"},\"requester\":\"QN_Server\"}$";
// A success answer to the login; once it is sent, the client goes on to WORKING.
constexpr char kLoginOk[] = "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":\"*\",\"status\":\"success\"}$";

// A hub service of the test's own: one listening socket on the loopback
// address, the test accepting, reading and writing by hand.
class TinyHub {
public:
    TinyHub()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listener_, 4);
        socklen_t len = sizeof(addr);
        // The address was zero-initialised, so its port was 0 and bind let the system pick a free
        // one; getsockname reads that port back for the client.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~TinyHub()
    {
        Drop();
        close(listener_);
    }
    int port() const { return port_; }

    // Closes any connection already held and clears the received text first, so after a reconnect
    // ReadFrames sees only what the new connection sends.
    bool Accept(int timeoutMs = 5000)
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        Drop();
        conn_ = accept(listener_, nullptr, nullptr);
        received_.clear();
        return conn_ >= 0;
    }
    void Drop()
    {
        if (conn_ >= 0) {
            close(conn_);
            conn_ = -1;
        }
    }
    // An ASSERT inside a helper ends only this helper on failure, so callers go on; a short send
    // fails the test.
    void Send(const std::string& bytes) { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(conn_, bytes.data(), bytes.size(), 0)); }
    // Reads until text holds the wanted count of frame ends.
    std::string ReadFrames(size_t frames, int timeoutMs = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Counts every '$' received since Accept, so frames must hold no '$' of their own. The
        // whole buffer is returned, which is why asking for 2 frames after the login yields the
        // login followed by the request.
        while (static_cast<size_t>(std::count(received_.begin(), received_.end(), '$')) < frames &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{conn_, POLLIN, 0};
            // Polling in 100 ms slices keeps the deadline checked when nothing arrives; a recv of
            // 0 (peer closed) or an error ends the read with what was gathered.
            if (poll(&p, 1, 100) == 1) {
                char buf[4096];
                ssize_t n = recv(conn_, buf, sizeof(buf), 0);
                if (n <= 0) {
                    break;
                }
                received_.append(buf, static_cast<size_t>(n));
            }
        }
        return received_;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::string received_;
};

class RecordingHandler : public QN_ClientCallBackHandler {
public:
    struct Message {
        std::string nodeid, opcode, status;
        Json::Value arg;
    };
    void onClientStatusChanged(ClientStatus status) override
    {
        // Each callback records under the mutex and wakes every waiter, so a wait in
        // WaitStatusCount or WaitMessages re-checks its condition.
        std::lock_guard<std::mutex> lock(mutex_);
        statuses.push_back(status);
        cv_.notify_all();
    }
    void onRecvMsg(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                   const std::string& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages.push_back({nodeid, opcode, status, arg});
        cv_.notify_all();
    }
    // Counts occurrences rather than the last status, so the second WORKING after a reconnect can
    // be told from the first; returns false on timeout.
    bool WaitStatusCount(ClientStatus status, size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return static_cast<size_t>(std::count(statuses.begin(), statuses.end(), status)) >= count; });
    }
    bool WaitMessages(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return messages.size() >= count; });
    }
    std::vector<ClientStatus> Statuses()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages;
    }

    std::vector<ClientStatus> statuses;
    std::vector<Message> messages;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class HubLink : public ::testing::Test {
protected:
    // Leaves the client in LOGINING: it is connected and has sent its login, and no answer has
    // come yet.
    void Start()
    {
        client_.setServerPort(hub_.port());
        ASSERT_EQ(0, client_.init("", "", &handler_));
        ASSERT_TRUE(hub_.Accept());
        ASSERT_EQ(kLogin, hub_.ReadFrames(1));
    }
    void LogIn()
    {
        Start();
        hub_.Send(kLoginOk);
        ASSERT_TRUE(handler_.WaitStatusCount(WORKING, 1));
    }

    // Members are destroyed in reverse order, so the client goes down before the hub's sockets are
    // closed.
    TinyHub hub_;
    RecordingHandler handler_;
    QN_Client client_;
};

TEST_F(HubLink, WorksOnlyOnceTheLoginIsAccepted)
{
    Start();
    EXPECT_EQ(LOGINING, client_.getClientStatus());
    EXPECT_EQ(-1, client_.sendRequest("*", "SYNC_INFO", "*", "RQ_Config")) << "no request before the login answer";

    hub_.Send(kLoginOk);
    ASSERT_TRUE(handler_.WaitStatusCount(WORKING, 1));
    // A clean first login passes through every stage once and in this order, ending at WORKING.
    EXPECT_EQ((std::vector<ClientStatus>{INITING, INIT_FINISH, LINK_BUILDING, LINK_BUILD_OK, LOGINING, LOGIN_FINISH_OK,
                                         WORKING}),
              handler_.statuses);
    // The keys appear alphabetically, as the client's output must have them; sendRequest returns
    // the frame's byte count.
    const std::string frame = "!{\"arg\":\"*\",\"nodeid\":\"*\",\"opcode\":\"SYNC_INFO\",\"requester\":\"RQ_Config\"}$";
    EXPECT_EQ(static_cast<int>(frame.size()), client_.sendRequest("*", "SYNC_INFO", "*", "RQ_Config"));
    EXPECT_EQ(std::string(kLogin) + frame, hub_.ReadFrames(2));
}

TEST_F(HubLink, ObjectArgumentGoesOutAsAnObject)
{
    Json::Value arg(Json::objectValue);
    arg["mac"] = "00:12";
    // buildRequestFrame is static and needs no connection.
    std::string frame = QN_Client::buildRequestFrame("*", "DEL_DEVICE", arg, "RQ_Server");
    Json::Value sent;
    // substr drops the leading '!' and the trailing '$': a 12-byte frame gives the 10 bytes from
    // position 1.
    ASSERT_TRUE(CheckedJson::parse(frame.substr(1, frame.size() - 2), sent));
    EXPECT_TRUE(sent["arg"].isObject());
    EXPECT_EQ("00:12", sent["arg"]["mac"].asString());
    EXPECT_EQ("RQ_Server", sent["requester"].asString());
}

TEST_F(HubLink, SplitMergedAndBrokenFramesFromTheHub)
{
    LogIn();
    // Two frames arriving in one send must come out as two messages.
    hub_.Send("!{\"nodeid\":\"101\",\"opcode\":\"SWITCH\",\"arg\":\"ON\",\"status\":\"success\"}$"
              "!{\"nodeid\":\"102\",\"opcode\":\"SWITCH\",\"arg\":\"OFF\",\"status\":\"success\"}$");
    // Bytes before a '!' are skipped up to the next frame.
    hub_.Send("noise$!{\"nodeid\":\"1\",\"opcode\":\"X\",\"arg\":1}$");        // no status: dropped
    // This frame is well formed, yet the three expected messages leave it out, so this opcode is
    // not handed to the handler.
    hub_.Send("!{\"nodeid\":\"1\",\"opcode\":\"SET_HOMEBRIDGE_STATUS\",\"arg\":1,\"status\":\"success\"}$");
    // An array instead of an object, and text that is not JSON, are both dropped.
    hub_.Send("![1,2]$!{not json}$");
    // A frame split over three sends is kept until its '$' arrives and is then delivered whole.
    hub_.Send("!{\"nodeid\":\"103\",\"opcode\":\"SWI");
    hub_.Send("TCH\",\"arg\":\"ON\",\"status\":\"success\"}");
    hub_.Send("$");
    ASSERT_TRUE(handler_.WaitMessages(3));
    std::vector<RecordingHandler::Message> messages = handler_.Messages();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("101", messages[0].nodeid);
    EXPECT_EQ("ON", messages[0].arg.asString());
    EXPECT_EQ("102", messages[1].nodeid);
    EXPECT_EQ("103", messages[2].nodeid);
    EXPECT_EQ("SWITCH", messages[2].opcode);
    EXPECT_EQ("success", messages[2].status);
    EXPECT_EQ(WORKING, client_.getClientStatus()) << "bad input never breaks the link";
}

TEST_F(HubLink, RefusedLoginIsReportedAndTriedAgain)
{
    Start();
    // A "failed" status on the login answer counts as a refusal.
    hub_.Send("!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"error\":\"no\"},\"status\":\"failed\"}$");
    ASSERT_TRUE(handler_.WaitStatusCount(LOGIN_FINISH_FAILED, 1));
    EXPECT_EQ(-1, client_.sendRequest("*", "SYNC_INFO", "*", "RQ_Config"));
    // The client drops this connection and connects again; the wait allows the reconnect delay
    // plus 3 s of slack.
    ASSERT_TRUE(hub_.Accept(QN_Client::kReconnectDelayMs + 3000)) << "the link comes back for another try";
    EXPECT_EQ(kLogin, hub_.ReadFrames(1));
    hub_.Send(kLoginOk);
    EXPECT_TRUE(handler_.WaitStatusCount(WORKING, 1));
}

TEST_F(HubLink, LoginWithoutAnswerTimesOutAndIsTriedAgain)
{
    // The short timeout is set before Start, so the first login already uses it; the hub never
    // answers.
    client_.setLoginTimeoutMs(300);
    Start();
    ASSERT_TRUE(handler_.WaitStatusCount(LOGIN_FINISH_FAILED, 1)) << "a silent service must not hold the link";
    const std::vector<ClientStatus> statuses = handler_.Statuses();
    EXPECT_EQ(0, std::count(statuses.begin(), statuses.end(), WORKING));
    EXPECT_EQ(-1, client_.sendRequest("*", "SYNC_INFO", "*", "RQ_Config"));
    ASSERT_TRUE(hub_.Accept(QN_Client::kReconnectDelayMs + 3000)) << "a new connection with a new login";
    EXPECT_EQ(kLogin, hub_.ReadFrames(1));
    hub_.Send(kLoginOk);
    EXPECT_TRUE(handler_.WaitStatusCount(WORKING, 1));
}

TEST_F(HubLink, ClosedConnectionIsReportedAndRebuilt)
{
    LogIn();
    hub_.Drop();
    // Closing the hub's end must show up as LINK_BROKEN before any new connection is made.
    ASSERT_TRUE(handler_.WaitStatusCount(LINK_BROKEN, 1));
    ASSERT_TRUE(hub_.Accept(QN_Client::kReconnectDelayMs + 3000));
    EXPECT_EQ(kLogin, hub_.ReadFrames(1));
    hub_.Send(kLoginOk);
    // A count of 2 is needed because LogIn already produced one WORKING before the drop.
    EXPECT_TRUE(handler_.WaitStatusCount(WORKING, 2));
}

TEST_F(HubLink, WithoutHandlerNothingStarts)
{
    QN_Client client;
    EXPECT_EQ(-1, client.init("", "", nullptr));
    // Codes outside the table come back as "UNKNOWN".
    EXPECT_STREQ("UNKNOWN", QN_Client::getClientStatusStr(13));
    EXPECT_STREQ("WORKING", QN_Client::getClientStatusStr(11));
}

} // namespace
