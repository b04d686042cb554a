#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CommandLine.h"
#include "IGatewayFacade.h"
#include "IZarniGatewayCallback.h"
#include "ScopedFd.h"
#include "SupervisorPipe.h"
#include "ZarniAppCallbacks.h"
#include "ZarniCoreConfigData.h"

// Drives the gateway in the working process: starts it through the facade,
// keeps the application's callbacks, and ends the process when the gateway
// asks for a reset, a run-mode change or an upgrade stop, leaving the reason
// for the supervisor in the pipe. As the core's application callback it
// hands the gateway's reports to the application's callbacks.
class XGateway : public IZarniGatewayCallback {
public:
    static constexpr char kSoftwareVersion[] = "V1.2.0.20210324.0";
    // Tells the supervisor that the gateway's storage is unusable: it ends
    // with an error instead of restarting the working process every 2 s.
    static constexpr char kStorageFailedMessage[] = "E_STORAGE_FAILED";

    // The process's one driver, created on first need.
    static XGateway* GetInstance();
    static XGateway* GetInstanceOnly();
    static void FreeInstance();

    XGateway() = default;
    XGateway(const XGateway&) = delete;
    XGateway& operator=(const XGateway&) = delete;

    void SetFacade(IGatewayFacade* facade) { facade_ = facade; }
    void SetUserData(void* user_data) { user_data_ = user_data; }
    void* user_data() const { return user_data_; }
    void SetRunPath(const std::string& run_path) { run_path_ = run_path; }
    const std::string& run_path() const { return run_path_; }
    void SetMacHex(const std::string& mac_hex) { mac_hex_ = mac_hex; }
    const std::string& mac_hex() const { return mac_hex_; }
    void InitConfigData() { config_ = Zarni_Core_Config_Data{}; }
    Zarni_Core_Config_Data& config_data() { return config_; }
    // 0, or -1 for a slot outside 0..6.
    int SetCallback(int slot, ZarniAppCallback callback);
    void SetPipe(SupervisorPipe&& pipe) { pipe_ = std::move(pipe); }

    int SendMsgToDeamonProcess(const std::string& message);

    // Builds and starts the gateway with the run path (-a, else argv[0])
    // and the -c and -d paths; 0 or -1.
    int Start(const CommandLine& options);
    void Stop();
    void Uninit();

    // Kinds 0 clear all, 1 master, 2 slave, 3 single, 4 upgrade stop: tells
    // the supervisor and ends the process (exit 100, 1, 1, 1, 101). Other
    // kinds, and any request after the first, are ignored (0).
    int ConfigGateway(int kind);

    // IZarniGatewayCallback
    void OnGatewayDatapointUpdate(const _tagZarniCore_DataPoint* points) override;
    void OnGatewaySubDeviceDatapointUpdate(const std::string& product_id, const unsigned char* mac, int mac_length,
                                           const _tagZarniCore_DataPoint* point) override;
    void OnGatewayOptEvent(int kind) override;
    void OnGatewaySubDeviceSyncNoPushGet(const char* product_id, const char* mac) override;
    void OnGatewayEvent(int code, const char* text) override;

    // Makes the calling thread the one that ends the process: a request
    // from any other thread is handed to it, so that the threads of the
    // gateway are stopped and joined from outside. False when the wake-up
    // channel cannot be made.
    bool AttachDriverThread();
    // Reads commands from standard input: "r" reset, "u" upgrade stop;
    // returns after "q" or at the end of the input.
    void RunConsoleLoop();
    [[noreturn]] void RunServiceLoop();

    // Ignores SIGPIPE, so that a write to a closed socket fails instead of
    // ending the process, and gives SIGCHLD its default, so that children
    // are reaped by whoever started them; 0 or -1.
    static int RegisterSignal();

private:
    static constexpr int kNoRequest = -1;
    static constexpr int kQuitting = -2;
    static constexpr int kConsoleEnd = -1;
    static constexpr int kConsoleWoken = -2;

    template <typename Function>
    Function Callback(int slot) const
    {
        return reinterpret_cast<Function>(callbacks_[slot]);
    }
    bool HandOffToDriver();
    bool ClaimQuit();
    int ReadConsoleChar();
    [[noreturn]] void FinishPendingRequest();
    [[noreturn]] void FinishRequest(int kind);

    IGatewayFacade* facade_ = nullptr;
    std::string run_path_;
    std::string mac_hex_;
    void* user_data_ = nullptr;
    Zarni_Core_Config_Data config_;
    std::array<ZarniAppCallback, ZARNI_CALLBACK_COUNT> callbacks_{};
    SupervisorPipe pipe_;

    std::mutex mutex_;
    std::condition_variable wake_;
    int request_ = kNoRequest;
    bool driver_attached_ = false;
    std::thread::id driver_thread_;
    ScopedFd console_wake_;
};
