/*
 * Keeps one TCP link to the hub service from a thread of its own. linkLoop connects, and
 * serveConnection sends the login frame and then polls the socket beside the wake descriptor.
 * readOnce feeds received bytes to the FrameSplitter, and processText turns each frame into a
 * login answer or a handler call. Any loss ends serveConnection, the socket is closed and the loop
 * waits kReconnectDelayMs before the next attempt. Sending threads read status_ without a lock and
 * share sock_ under sendMutex_.
 */
#include "QN_Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "CheckedJson.h"
#include "LSC_Logger.h"

namespace {

// Indexed by ClientStatus value, so the order must follow the enum from UNINIT to STOP.
const char* const kStatusNames[] = {
    "UNINIT",        "INITING",         "INIT_FINISH",     "FIND_CCU_IP",         "LINK_BUILDING",
    "LINK_BUILD_OK", "LINK_BUILD_FAILED", "LINK_BROKEN",   "LOGINING",            "LOGIN_FINISH_OK",
    "LOGIN_FINISH_FAILED", "WORKING",   "STOP",
};

// Sent as it stands at the start of every connection, already wrapped in "!" and "$".
constexpr char kLoginFrame[] = "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"hub_access\","
                               "\"password\":\"hub_access\"},\"requester\":\"QN_Server\"}$";
constexpr char kLoopback[] = "127.0.0.1";
constexpr size_t kReadBytes = 2047;
// Bounds each blocking send, so a stalled peer makes send fail and the link is rebuilt instead of
// sendMutex_ being held indefinitely.
constexpr int kSendTimeoutSeconds = 2;

// A login answer is recognised under either opcode.
bool IsLoginOpcode(const std::string& opcode) { return opcode == "LC_LOGIN" || opcode == "LOGIN"; }

} // namespace

QN_Client::QN_Client() = default;

QN_Client::~QN_Client() { destroy(); }

const char* QN_Client::getClientStatusStr(int status)
{
    // Any value outside the table, negative values included, yields "UNKNOWN".
    if (status < 0 || status > STOP) {
        return "UNKNOWN";
    }
    return kStatusNames[status];
}

int QN_Client::init(const std::string& ccuId, const std::string& accessKey, QN_ClientCallBackHandler* handler)
{
    if (handler == nullptr) {
        QN_SYSLOG("please set client callback handler.\n");
        return -1;
    }
    // Refused while a link thread exists, and when the wake descriptor could not be made, since
    // destroy could then not interrupt poll.
    if (thread_.joinable() || !wake_.valid()) {
        return -1;
    }
    handler_ = handler;
    // These two status calls reach the handler on the caller's thread; later ones come from the
    // link thread.
    setStatus(INITING);
    ccuId_ = ccuId;
    accessKey_ = accessKey;
    setStatus(INIT_FINISH);
    // An empty ccuId selects the loopback address.
    if (ccuId_.empty()) {
        serverAddr_ = kLoopback;
    }
    thread_ = std::thread(&QN_Client::linkLoop, this);
    return 0;
}

void QN_Client::destroy()
{
    // The flag comes first, then the poll wake, then the pause notify under pauseMutex_, so the
    // thread cannot check destroyed_, miss both signals and block. The socket is closed only after
    // the join, and a second call finds no thread and no socket.
    destroyed_ = true;
    wake_.wake();
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        pauseCv_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    closeSocket();
}

void QN_Client::setStatus(ClientStatus status)
{
    status_ = status;
    if (handler_ != nullptr) {
        handler_->onClientStatusChanged(status);
    }
}

void QN_Client::linkLoop()
{
    pthread_setname_np(pthread_self(), "tvm-hublink");
    while (!destroyed_) {
        // Without an address no connection is tried, and the loop only pauses.
        if (!serverAddr_.empty()) {
            setStatus(LINK_BUILDING);
            int fd = openConnection();
            if (fd < 0) {
                setStatus(LINK_BUILD_FAILED);
            } else {
                serveConnection(fd);
                // Closed on every exit from serveConnection, which leaves sock_ at -1 so that
                // senders get -1 until the next connection.
                closeSocket();
            }
        }
        pauseBeforeReconnect();
    }
}

void QN_Client::pauseBeforeReconnect()
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // destroy notifies under the same mutex, so the 2000 ms pause ends early once destroyed_ is
    // set.
    pauseCv_.wait_for(lock, std::chrono::milliseconds(kReconnectDelayMs), [this] { return destroyed_.load(); });
}

int QN_Client::openConnection()
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(serverPort_));
    timeval sendTimeout{kSendTimeoutSeconds, 0};
    // Any failing step closes the socket; connect itself blocks with no timeout set here.
    if (inet_pton(AF_INET, serverAddr_.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void QN_Client::serveConnection(int fd)
{
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        // Published under sendMutex_ for sendFrame; sendRequest still refuses until the status is
        // WORKING.
        sock_ = fd;
    }
    // Bytes left over from the previous connection must not join the new stream.
    splitter_.reset();
    setStatus(LINK_BUILD_OK);
    setStatus(LOGINING);
    // The login goes through sendFrame directly, skipping the WORKING test that sendRequest makes.
    if (sendFrame(kLoginFrame) <= 0) {
        QN_SYSLOG("send login to ccu failed.\n");
        return;
    }
    // The link is WORKING only once the service has accepted the login.
    auto loginDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(loginTimeoutMs_);
    while (!destroyed_) {
        // poll waits without limit once logged in. While LOGINING it gets the time left, for
        // example 800 ms when 4200 of 5000 ms have passed, and 0 once past the deadline.
        int timeoutMs = -1;
        if (status_ == LOGINING) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline -
                                                                              std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        int ready = poll(fds, 2, timeoutMs);
        // An interrupted poll retries with the time left recomputed.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Checked after every wake, so destroy ends the connection through wake_ without a read.
        if (destroyed_) {
            return;
        }
        // A timeout happens only while LOGINING, since otherwise poll has no limit.
        if (ready == 0) {
            LSC_ERROR("hub service did not answer the login within %d ms.\n", loginTimeoutMs_);
            setStatus(LOGIN_FINISH_FAILED);
            return;
        }
        // A poll error, a closed or failed socket, or a refused login all end this connection.
        if (ready < 0 || readOnce(fd) == Verdict::kDrop) {
            return;
        }
    }
}

QN_Client::Verdict QN_Client::readOnce(int fd)
{
    char buf[kReadBytes + 1];
    ssize_t n = recv(fd, buf, kReadBytes, 0);
    // Interruptions and would-block results keep the connection.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Verdict::kKeep;
    }
    // Zero bytes means the peer closed; a shutdown made by sendFrame also arrives here.
    if (n <= 0) {
        setStatus(LINK_BROKEN);
        return Verdict::kDrop;
    }
    FrameSplitter::Result result = splitter_.feed(buf, static_cast<size_t>(n));
    for (const std::string& text : result.invalid) {
        QN_SYSLOG("recv invaild msg:%s.\n", text.c_str());
    }
    for (const std::string& text : result.frames) {
        // Frames that follow a refused login in the same read are discarded with the connection.
        if (processText(text) == Verdict::kDrop) {
            return Verdict::kDrop;
        }
    }
    return Verdict::kKeep;
}

QN_Client::Verdict QN_Client::processText(const std::string& text)
{
    // Status is read once, so each frame is judged against a single state.
    int status = status_;
    // Frames that arrive in any other state are logged and dropped while the connection is kept.
    if (status != LOGINING && status != WORKING) {
        QN_SYSLOG("client status not in WORKING,drop recv msg:%s.\n", text.c_str());
        return Verdict::kKeep;
    }
    Json::Value msg;
    std::string error;
    if (!CheckedJson::parseObject(text, msg, error)) {
        QN_SYSLOG("Message format is wrong.primary msg is: %s\n", text.c_str());
        return Verdict::kKeep;
    }
    std::string nodeid;
    std::string opcode;
    std::string answer;
    // Every frame must carry nodeid, opcode and status as strings and an arg of any type; status
    // carries the answer.
    if (!CheckedJson::getString(msg, "nodeid", nodeid) || !CheckedJson::getString(msg, "opcode", opcode) ||
        !CheckedJson::getString(msg, "status", answer) || !msg.isMember("arg")) {
        QN_SYSLOG("Messege is not match with our protocol. primary msg is:%s\n", text.c_str());
        return Verdict::kKeep;
    }
    // While LOGINING, only a login answer is acted on; other frames are neither passed on nor
    // held.
    if (status == LOGINING) {
        return IsLoginOpcode(opcode) ? onLoginAnswer(opcode, answer) : Verdict::kKeep;
    }
    // SET_HOMEBRIDGE_STATUS is not passed to the handler.
    if (handler_ != nullptr && opcode != "SET_HOMEBRIDGE_STATUS") {
        handler_->onRecvMsg(nodeid, opcode, msg["arg"], answer);
    }
    return Verdict::kKeep;
}

QN_Client::Verdict QN_Client::onLoginAnswer(const std::string& opcode, const std::string& status)
{
    // Only the exact text "success" is accepted. Any other answer fails the login and drops the
    // connection, and a retry follows after the reconnect pause.
    if (status == "success") {
        // Both states are reported, so the handler sees the login finish before WORKING.
        setStatus(LOGIN_FINISH_OK);
        setStatus(WORKING);
        return Verdict::kKeep;
    }
    LSC_ERROR("hub service refused the login (%s: %s), retrying.\n", opcode.c_str(), status.c_str());
    setStatus(LOGIN_FINISH_FAILED);
    return Verdict::kDrop;
}

std::string QN_Client::buildRequestFrame(const std::string& nodeid, const std::string& opcode,
                                         const Json::Value& arg, const std::string& requester)
{
    Json::Value request(Json::objectValue);
    request["nodeid"] = nodeid;
    request["opcode"] = opcode;
    request["arg"] = arg;
    request["requester"] = requester;
    // wrap escapes any "$" inside strings, so the hub reads the frame whole.
    return FrameSplitter::wrap(CheckedJson::compact(request));
}

int QN_Client::sendRequest(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                           const std::string& requester)
{
    // Tested without sendMutex_: if the link is lost right after this, sendFrame returns -1
    // instead.
    int status = status_;
    if (status != WORKING) {
        QN_SYSLOG("Client current status:%s NOT in WORKING,please wait...\n", getClientStatusStr(status));
        return -1;
    }
    return sendFrame(buildRequestFrame(nodeid, opcode, arg, requester));
}

int QN_Client::sendFrame(const std::string& frame)
{
    // The lock keeps frames from different senders from interleaving, and keeps closeSocket from
    // closing the descriptor during a send.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sock_ < 0) {
        return -1;
    }
    size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE; a partial
        // send loops until the whole frame is out.
        ssize_t n = send(sock_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Part of a frame may be out: the stream is no longer in step, so
            // the connection is rebuilt rather than reused.
            QN_SYSLOG("send to ccu failed (errno %d), rebuilding the link.\n", errno);
            // shutdown rather than close keeps the descriptor valid for the link thread. Its poll
            // then sees the socket end and its recv returns zero, leading to LINK_BROKEN and a
            // reconnect.
            shutdown(sock_, SHUT_RDWR);
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(frame.size());
}

void QN_Client::closeSocket()
{
    // Under sendMutex_, so no send is in progress on the descriptor while it closes.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sock_ >= 0) {
        close(sock_);
        sock_ = -1;
    }
}
