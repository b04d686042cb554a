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

namespace {


std::unique_ptr<XLog> g_core_log;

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

} // namespace

int ZarniCore_Init(const ZarniCore_Config* config)
{
    ZarniCore_Config settings = config ? *config : ZarniCore_Config();
    srand(static_cast<unsigned>(time(nullptr)));
    if (!g_log_instance_) {
        g_core_log = std::make_unique<XLog>();
        g_log_instance_ = g_core_log.get();
    }
    g_log_instance_->SetLogLevel(settings.log_level);
    ZarniMQTTClientManager::GetInstance();
    XLOG_INFO("ZarniCore_Init");
    return 0;
}

void ZarniCore_Stop()
{
    if (ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly()) {
        manager->Clear();
    }
}

void ZarniCore_Uninit()
{
    ZarniMQTTClientManager::FreeInstance();
    XLOG_INFO("ZarniCore Uninit...");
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
    if (!options || !options->account || !options->password || (options->kind != 1 && options->kind != 2)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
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
