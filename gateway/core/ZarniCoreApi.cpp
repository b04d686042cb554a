/*
 * Exposes the cloud library as C functions over the process-wide MQTT client manager.
 * ZarniCore_Init must run first: it sets up the log and the manager and may start the local UDP
 * service. Every other call looks its client up by number, narrows it to the kind the operation
 * needs and forwards, turning a failed lookup or cast into an error code. ZarniCore_Stop clears
 * clients and stops UDP, and ZarniCore_Uninit frees both singletons and the core's own log.
 */
#include "ZarniCoreApi.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniResult.h"
#include "ZarniAppClient.h"
#include "ZarniSNDeviceClient.h"
#include "XUdpServer.h"

namespace {

constexpr int ZarniCore_kRunModeSlave = 1;
constexpr int kUdpPort = 10000;
constexpr int kSlaveUdpPort = 3883;

// Set only when the core makes its own log; released in ZarniCore_Uninit.
std::unique_ptr<XLog> g_core_log;

// Writes error only on failure: -1 when the manager was never created, ZARNI_ERR_NO_CLIENT for an
// unknown number.
ZarniMQTTClient* Client(int handle, int& error)
{
    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly();
    if (!manager) {
        XLOG_ERROR("ZarniCore client manager not initialized yet.");
        error = -1;
        return nullptr;
    }
    ZarniMQTTClient* client = manager->GetZarniMQTTClient(handle);
    if (!client) {
        XLOG_ERROR("ZarniMQTTClient %d not exists.", handle);
        error = ZARNI_ERR_NO_CLIENT;
    }
    return client;
}

// An existing client of another kind gives ZARNI_ERR_NOT_A_DEVICE.
ZarniDeviceClient* DeviceClient(int handle, int& error)
{
    ZarniMQTTClient* client = Client(handle, error);
    if (!client) {
        return nullptr;
    }
    auto* device = dynamic_cast<ZarniDeviceClient*>(client);
    if (!device) {
        error = ZARNI_ERR_NOT_A_DEVICE;
    }
    return device;
}

// The device client's local side, or null with the error set.
ZarniSNDeviceClient* LocalSide(int handle, int& error)
{
    ZarniDeviceClient* device = DeviceClient(handle, error);
    if (!device) {
        return nullptr;
    }
    // A missing local side, or one that is not a ZarniSNDeviceClient, gives
    // ZARNI_ERR_NOT_SUPPORTED.
    auto* side = dynamic_cast<ZarniSNDeviceClient*>(device->GetLocalDeviceSide());
    if (!side) {
        error = ZARNI_ERR_NOT_SUPPORTED;
    }
    return side;
}

void StartUdpService(const ZarniCore_Config& settings)
{
    // The service runs only when use_inner is exactly 1, the default.
    if (settings.use_inner != 1) {
        return;
    }
    XUdpServer* server = XUdpServer::GetInstance();
    if (settings.broadcast_address && *settings.broadcast_address) {
        server->SetBroadcastAddress(settings.broadcast_address);
    }
    // A positive udp_port always wins; with 0, run mode 1 gives 3883 and any other mode 10000. A
    // start failure is only logged, and Init still returns 0.
    int port = settings.udp_port > 0 ? settings.udp_port
                                     : (settings.run_mode == ZarniCore_kRunModeSlave ? kSlaveUdpPort : kUdpPort);
    if (server->Start(static_cast<unsigned short>(port)) != 0) {
        XLOG_ERROR("ZarniCore local UDP service not started on port %d", port);
    }
}

} // namespace

int ZarniCore_Init(const ZarniCore_Config* config)
{
    // A null config takes the struct's defaults.
    ZarniCore_Config settings = config ? *config : ZarniCore_Config();
    srand(static_cast<unsigned>(time(nullptr)));
    // The core creates a log only when none exists, so an embedding application's log is kept and
    // only its level is set.
    if (!g_log_instance_) {
        g_core_log = std::make_unique<XLog>();
        g_log_instance_ = g_core_log.get();
    }
    g_log_instance_->SetLogLevel(settings.log_level);
    // Creates the manager; the other entry points use GetInstanceOnly and return -1 until this has
    // run.
    ZarniMQTTClientManager::GetInstance();
    XLOG_INFO("ZarniCore_Init");
    StartUdpService(settings);
    return 0;
}

void ZarniCore_Stop()
{
    if (XUdpServer* server = XUdpServer::GetInstanceOnly()) {
        server->Stop();
    }
    if (ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly()) {
        manager->Clear();
    }
}

void ZarniCore_Uninit()
{
    ZarniMQTTClientManager::FreeInstance();
    XLOG_INFO("ZarniCore Uninit...");
    XUdpServer::FreeInstance();
    // The shared log pointer is cleared only when it points at the core's own log, leaving an
    // outside log in place.
    if (g_core_log && g_log_instance_ == g_core_log.get()) {
        g_log_instance_ = nullptr;
    }
    g_core_log.reset();
}

int ZarniCore_CloudConnect(int handle, const ZarniCore_ConnectOptions* options)
{
    int error = 0;
    ZarniMQTTClient* client = Client(handle, error);
    if (!client) {
        return error;
    }
    // The options are checked after the lookup, so an unknown handle reports its lookup error even
    // with bad options.
    if (!options || !options->account || !options->password || (options->kind != 1 && options->kind != 2)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // The login secret is the hexadecimal MD5 of account followed by password, not the password
    // itself; kind 2 upper-cases it.
    std::string password = ZarniCore_Utils::md5_hex_32(std::string(options->account) + options->password);
    if (options->kind == 2) {
        std::transform(password.begin(), password.end(), password.begin(),
                       [](unsigned char c) { return std::toupper(c); });
    }
    return client->MQTTConnect(options->account, password);
}

int ZarniCore_CloudDisconnect(int handle)
{
    int error = 0;
    ZarniMQTTClient* client = Client(handle, error);
    return client ? client->MQTTDisconnect() : error;
}

int ZarniCore_CloudActivation(int handle)
{
    int error = 0;
    ZarniDeviceClient* client = DeviceClient(handle, error);
    return client ? client->CloudActivate() : error;
}

int ZarniCore_CloudOnline(int handle, int device_id)
{
    int error = 0;
    ZarniDeviceClient* client = DeviceClient(handle, error);
    return client ? client->CloudOnline(device_id) : error;
}

int ZarniCore_GatewayDataPointSet(int handle, const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    int error = 0;
    ZarniDeviceClient* client = DeviceClient(handle, error);
    if (!client) {
        return error;
    }
    // A null list is refused; otherwise the values go to the cloud and the local side through
    // SyncDataPoint.
    return points ? client->SyncDataPoint(points, time_ms) : ZARNI_ERR_BAD_ARGUMENT;
}

int ZarniCore_QueryZarniDeviceInterface(int handle, IZarniDevice** out)
{
    if (!out) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int error = 0;
    ZarniDeviceClient* client = DeviceClient(handle, error);
    if (!client) {
        return error;
    }
    *out = client;
    return 0;
}

int ZarniCore_CreateZarniMQTTClient(const ZarniCore_ClientOptions* options, void* plugin_manager)
{
    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly();
    if (!manager) {
        XLOG_ERROR("ZarniCore client manager not initialized yet.");
        return -1;
    }
    if (!options || !options->server_address || !options->client_id) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (options->kind == 0) {
        int number = manager->GenZarniClientID();
        auto app = std::make_unique<ZarniAppClient>(number, options->server_address, options->client_id,
                                                    XUdpServer::GetInstanceOnly());
        // The raw pointer is kept before ownership moves to the manager, so the client can be
        // initialised after it is registered.
        ZarniAppClient* raw = app.get();
        raw->SetPTPmanager(plugin_manager);
        int rc = manager->AddZarniMQTTClient(std::move(app));
        // On a failed add the client is not initialised and the error is returned; on success the
        // number from GenZarniClientID is returned.
        if (rc < 0) {
            return rc;
        }
        raw->ClientInitialize();
        return number;
    }
    if (options->kind != 1) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (!options->device) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int number = manager->GenZarniClientID();
    auto client = std::make_unique<ZarniDeviceClient>(number, options->server_address, options->client_id, "", "",
                                                      options->queue_capacity, *options->device);
    // A device client is initialised before it is added, and the manager's add result is returned
    // as is.
    client->ClientInitialize();
    return manager->AddZarniMQTTClient(std::move(client));
}

int ZarniCore_QueryZarniMQTTClientInterface(int handle, IZarniMQTTClient** out)
{
    if (!out) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int error = 0;
    ZarniMQTTClient* client = Client(handle, error);
    if (!client) {
        return error;
    }
    *out = client;
    return 0;
}

int ZarniCore_LocalAdvertise(int handle)
{
    int error = 0;
    ZarniMQTTClient* client = Client(handle, error);
    if (!client) {
        return error;
    }
    // Advertising belongs to an app client's gateway side.
    if (auto* app = dynamic_cast<ZarniAppClient*>(client)) {
        app->StartAppAdvertise();
        return 0;
    }
    // A device client gets ZARNI_ERR_NOT_AN_APP, any other kind ZARNI_ERR_NOT_SUPPORTED.
    return dynamic_cast<ZarniDeviceClient*>(client) ? ZARNI_ERR_NOT_AN_APP : ZARNI_ERR_NOT_SUPPORTED;
}

int ZarniCore_LocalDeviceStart(int handle)
{
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    return side ? side->LocalDeviceStart() : error;
}

int ZarniCore_LocalDeviceStop(int handle)
{
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    return side ? side->LocalDeviceStop() : error;
}

int ZarniCore_QueryLocalDeviceInterface(int handle, IZarniLocalDevice** out)
{
    if (!out) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    if (!side) {
        return error;
    }
    *out = side;
    return 0;
}

int ZarniCore_LocalDeviceAddPairingInfo(int handle, unsigned short pairing_id, const unsigned char* signature,
                                        unsigned short length)
{
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    return side ? side->AddPairingInfo(pairing_id, signature, length) : error;
}

int ZarniCore_LocalDeviceDelPairingInfo(int handle, unsigned short pairing_id)
{
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    return side ? side->DelPairingInfo(pairing_id) : error;
}

int ZarniCore_LocalDeviceResetPairingInfo(int handle)
{
    int error = 0;
    ZarniSNDeviceClient* side = LocalSide(handle, error);
    if (!side) {
        return error;
    }
    // The reset returns nothing, so the result is 0 once the local side is found.
    side->ResetPairingInfo();
    return 0;
}
