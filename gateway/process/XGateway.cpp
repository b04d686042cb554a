/*
 * Runs the gateway inside the working process through one lazily created instance. Start
 * initialises and starts the facade, and the core's reports go to whichever application callback
 * fills the matching slot. A reset, run-mode or upgrade request is claimed once under mutex_ and
 * written to the supervisor's pipe. It is then finished by the driver thread, the one that called
 * AttachDriverThread and runs the service or console loop. A request from another thread wakes
 * that thread through the condition variable and an eventfd; finishing sets the run mode, stops,
 * uninitialises and exits with the request's code.
 */
#include "XGateway.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <utility>

#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

struct ConfigRequest {
    int kind;
    const char* log_text;
    const char* message;
    int run_mode; // 0: the run mode stays
    int exit_code;
};

// Example: kind 2 sends E_CONFIG_SLAVE, sets run mode 2 and exits 1, which the supervisor treats
// as a restart; kind 0 exits 100 and kind 4 exits 101.
constexpr ConfigRequest kRequests[] = {
    {0, "OptEvent 0 reset gw", "E_CONFIG_CLEARALL", 0, 100},
    {1, "OptEvent 1 reset to master gw", "E_CONFIG_MASTER", 1, 1},
    {2, "OptEvent 2 reset to slave gw", "E_CONFIG_SLAVE", 2, 1},
    {3, "OptEvent 3 reset to single gw", "E_CONFIG_SINGLE", 3, 1},
    {4, "OptEvent 4 upgrade stop", "E_CONFIG_UPGRADE_STOP", 0, 101},
};

const ConfigRequest* FindRequest(int kind)
{
    for (const ConfigRequest& request : kRequests) {
        if (request.kind == kind) {
            return &request;
        }
    }
    return nullptr;
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& value)
{
    // snprintf cuts a value too long for the field to N - 1 characters and always terminates it.
    snprintf(field, N, "%s", value.c_str());
}

std::mutex g_instance_mutex;
std::unique_ptr<XGateway> g_instance;

} // namespace

XGateway* XGateway::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (!g_instance) {
        g_instance = std::make_unique<XGateway>();
    }
    return g_instance.get();
}

XGateway* XGateway::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance.get();
}

void XGateway::FreeInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    g_instance.reset();
}

int XGateway::SetCallback(int slot, ZarniAppCallback callback)
{
    if (slot < 0 || slot >= ZARNI_CALLBACK_COUNT) {
        return -1;
    }
    callbacks_[slot] = callback;
    return 0;
}

int XGateway::SendMsgToDeamonProcess(const std::string& message) { return pipe_.Write(message); }

int XGateway::Start(const CommandLine& options)
{
    // A run path set earlier is kept unless -a was given.
    if (run_path_.empty() || !options.app_path().empty()) {
        run_path_ = options.RunPath();
    }
    if (!options.config_path().empty()) {
        // Paths are copied only when given; otherwise the values already in config_ stay.
        CopyText(config_.config_path, options.config_path());
    }
    if (!options.db_path().empty()) {
        CopyText(config_.db_path, options.db_path());
    }
    int rc = facade_ ? facade_->Init(run_path_, mac_hex_, config_, kSoftwareVersion) : -1;
    if (rc != 0) {
        XLOG_ERROR("Init Zarni Gateway failed!");
        if (rc == ZARNI_ERR_STORAGE_UNUSABLE) {
            // Unusable storage would fail again on every restart, so the supervisor is told to end
            // instead.
            SendMsgToDeamonProcess(kStorageFailedMessage);
        }
        return -1;
    }
    if (auto on_start = Callback<ZarniOnGatewayStart>(ZARNI_CALLBACK_START)) {
        on_start(user_data_);
    }
    if (RegisterSignal() != 0) {
        XLOG_ERROR("RegisterSignal failed.");
        return -1;
    }
    // A core that did not start is a failed start: the supervisor then
    // tries again instead of keeping a gateway that does nothing.
    return facade_->Start(*this) == 0 ? 0 : -1;
}

void XGateway::Stop()
{
    if (auto on_end = Callback<ZarniOnGatewayEnd>(ZARNI_CALLBACK_END)) {
        on_end(user_data_);
    }
    if (facade_) {
        facade_->Stop();
    }
}

void XGateway::Uninit()
{
    if (facade_) {
        facade_->Uninit();
    }
}

int XGateway::RegisterSignal()
{
    XLOG_INFO("register signal......");
    // SIGCHLD keeps its default even when the caller left it ignored: an
    // ignored SIGCHLD reaps children unasked, and the broker's runner must
    // reap its child itself to learn how it ended and to keep its pid.
    for (auto [sig, handler] : {std::make_pair(SIGCHLD, SIG_DFL), std::make_pair(SIGPIPE, SIG_IGN)}) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(sig, &action, nullptr) != 0) {
            XLOG_ERROR("register signal %d error", sig);
            return -1;
        }
    }
    return 0;
}

namespace {

_tagZarniExport_DataPoint ExportOf(const _tagZarniCore_DataPoint& point)
{
    // The length is narrowed to int32_t for the exported form.
    return _tagZarniExport_DataPoint{point.index, point.type, point.value, static_cast<int32_t>(point.length)};
}

} // namespace

void XGateway::OnGatewayDatapointUpdate(const _tagZarniCore_DataPoint* points)
{
    auto on_update = Callback<ZarniOnGatewayDataPoint>(ZARNI_CALLBACK_GATEWAY_DATAPOINT);
    if (!on_update) {
        return;
    }
    // Points form a list linked through next; each one is converted into a local copy and passed
    // on alone.
    for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
        _tagZarniExport_DataPoint exported = ExportOf(*point);
        on_update(&exported, user_data_);
    }
}

void XGateway::OnGatewaySubDeviceDatapointUpdate(const std::string& product_id, const unsigned char* mac,
                                                 int mac_length, const _tagZarniCore_DataPoint* point)
{
    auto on_update = Callback<ZarniOnSubDeviceDataPoint>(ZARNI_CALLBACK_SUBDEVICE_DATAPOINT);
    if (!on_update || !point) {
        return;
    }
    ZarniExport_Device device = {};
    // At most 16 MAC bytes are turned into hex; a null mac leaves the field empty, and both fields
    // are cut to their sizes.
    std::string mac_text = mac ? ZarniCore_Utils::GetBufHex(mac, std::min(mac_length, 16), true, false) : "";
    snprintf(device.mac, sizeof(device.mac), "%s", mac_text.c_str());
    snprintf(device.product_id, sizeof(device.product_id), "%s", product_id.c_str());
    _tagZarniExport_DataPoint exported = ExportOf(*point);
    on_update(&device, &exported, user_data_);
}

void XGateway::OnGatewaySubDeviceSyncNoPushGet(const char* product_id, const char* mac)
{
    if (auto on_query = Callback<ZarniOnSubDeviceSyncNoPush>(ZARNI_CALLBACK_SUBDEVICE_SYNC_NOPUSH)) {
        on_query(product_id, mac, user_data_);
    }
}

void XGateway::OnGatewayEvent(int code, const char* text)
{
    if (auto on_event = Callback<ZarniOnGatewayEvent>(ZARNI_CALLBACK_GATEWAY_EVENT)) {
        on_event(code, text, user_data_);
    }
}

void XGateway::OnGatewayOptEvent(int kind)
{
    // The application hears every kind, known or not; only kinds in kRequests go on to end the
    // process.
    if (auto on_opt_event = Callback<ZarniOnGatewayOptEvent>(ZARNI_CALLBACK_OPT_EVENT)) {
        on_opt_event(kind, user_data_);
    }
    const ConfigRequest* request = FindRequest(kind);
    if (!request) {
        return;
    }
    XLOG_INFO("%s", request->log_text);
    ConfigGateway(kind);
}

int XGateway::ConfigGateway(int kind)
{
    const ConfigRequest* request = FindRequest(kind);
    if (!request) {
        return 0;
    }
    {
        // A second message would run into the first in the pipe and the
        // supervisor would recognise neither.
        std::lock_guard<std::mutex> guard(mutex_);
        // request_ also refuses new requests after ClaimQuit has set kQuitting.
        if (request_ != kNoRequest) {
            return 0;
        }
        request_ = kind;
    }
    SendMsgToDeamonProcess(request->message);
    // Off the driver thread the work is handed over and this call returns 0; on it, or with no
    // driver attached, the request finishes here and never returns.
    if (HandOffToDriver()) {
        return 0;
    }
    FinishRequest(kind);
}

bool XGateway::AttachDriverThread()
{
    // Non-blocking, so a write never stalls the caller, and close-on-exec, so the descriptor is
    // not kept across exec.
    ScopedFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    console_wake_ = std::move(wake);
    driver_thread_ = std::this_thread::get_id();
    driver_attached_ = true;
    return true;
}

bool XGateway::HandOffToDriver()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!driver_attached_ || std::this_thread::get_id() == driver_thread_) {
        return false;
    }
    // Both waiters are woken because the driver waits in only one of them: the condition variable
    // in RunServiceLoop or the eventfd polled by ReadConsoleChar. Each write adds one to the
    // eventfd counter.
    wake_.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(console_wake_.get(), &one, sizeof(one));
    return true;
}

bool XGateway::ClaimQuit()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A request already claimed wins over quitting; the console loop then finishes it instead.
    if (request_ != kNoRequest) {
        return false;
    }
    request_ = kQuitting;
    return true;
}

void XGateway::RunServiceLoop()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a request claimed before the wait started, as well as spurious
        // wake-ups.
        wake_.wait(lock, [this] { return request_ != kNoRequest; });
    }
    FinishPendingRequest();
}

void XGateway::RunConsoleLoop()
{
    for (;;) {
        printf("Gateway process ,process id is %d\n", static_cast<int>(getpid()));
        fflush(stdout);
        int c = ReadConsoleChar();
        // Woken means another thread claimed a request; this call never returns.
        if (c == kConsoleWoken) {
            FinishPendingRequest();
        }
        if (c == kConsoleEnd || c == 'q') {
            break;
        }
        // On the driver thread ConfigGateway finishes the request itself and does not return;
        // other keys, such as a newline, only print the prompt again.
        if (c == 'r') {
            ConfigGateway(0);
        } else if (c == 'u') {
            ConfigGateway(4);
        }
    }
    if (!ClaimQuit()) {
        FinishPendingRequest();
    }
}

int XGateway::ReadConsoleChar()
{
    for (;;) {
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {console_wake_.get(), POLLIN, 0}};
        // Without a wake descriptor only standard input is polled.
        nfds_t count = console_wake_.valid() ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kConsoleEnd;
        }
        // A pending wake-up is served before any waiting input.
        if (count == 2 && (fds[1].revents & POLLIN)) {
            return kConsoleWoken;
        }
        if (fds[0].revents & POLLNVAL) {
            return kConsoleEnd;
        }
        // Other events such as POLLHUP fall through to read, where a return of 0 ends the console.
        if (!fds[0].revents) {
            continue;
        }
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return kConsoleEnd;
    }
}

void XGateway::FinishPendingRequest()
{
    int kind;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        kind = request_;
    }
    FinishRequest(kind);
}

void XGateway::FinishRequest(int kind)
{
    const ConfigRequest* request = FindRequest(kind);
    // Only kinds 1 to 3 carry a run mode; an unknown kind exits with 1.
    if (request && request->run_mode != 0 && facade_) {
        facade_->SetGatewayRunMode(request->run_mode);
    }
    Stop();
    Uninit();
    fflush(nullptr);
    exit(request ? request->exit_code : 1);
}
