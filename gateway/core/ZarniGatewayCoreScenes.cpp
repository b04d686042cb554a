/*
 * Connects the gateway core to the scene engine through one SEPManager, which the core owns in
 * sep_manager_ and also exposes as a raw pointer in sep_. The forwarding calls load sep_ once and
 * call the manager only when it is set. StartSceneLink must run before they can reach anything.
 * StopSceneLink clears sep_ first, takes ownership out under the entry lock and destroys the
 * manager outside it. The identity and datapoint getters give the manager the gateway's
 * credentials and a copy of its datapoints.
 */
#include "ZarniGatewayCore.h"

#include "SEPManager.h"
#include "XDeviceDataPoint.h"
#include "ZarniProductManager.h"

// The link to the scene engine.

void ZarniGatewayCore::StartSceneLink()
{
    auto sep = std::make_unique<SEPManager>(this);
    sep->InitIPCInterface();
    // Published only after InitIPCInterface returns, so a forwarding call never reaches a manager
    // whose IPC interface is not set up yet.
    sep_ = sep.get();
    sep_manager_ = std::move(sep);
}

void ZarniGatewayCore::StopSceneLink()
{
    // Cleared before ownership is taken, so forwarding calls that start from here find null and
    // skip the manager.
    sep_ = nullptr;
    std::unique_ptr<SEPManager> sep;
    {
        Guard guard(entry_mutex_);
        sep = std::move(sep_manager_);
    }
    // Unsubscribes its events and unbinds its client, waiting for calls
    // under way on other threads: never under the entry lock.
    sep.reset();
}

void ZarniGatewayCore::QHBSceneAccessTokenManager()
{
    if (SEPManager* sep = sep_.load()) {
        sep->SEPAccessTokenManager();
    }
}

void ZarniGatewayCore::SendSceneStatus(int online)
{
    if (SEPManager* sep = sep_.load()) {
        sep->SendSEPQhbStatus(online);
    }
}

void ZarniGatewayCore::SendSceneUpdate()
{
    if (SEPManager* sep = sep_.load()) {
        sep->SendSEPUpdate(1);
    }
}

SEPGatewayIdentity ZarniGatewayCore::GetSEPGatewayIdentity() const
{
    SEPGatewayIdentity identity;
    identity.product_id = GetProductID();
    identity.mac_hex = GetMacHex();
    identity.device_id = GetDeviceID();
    identity.device_key = GetDeviceKey();
    identity.certification_id = GetCertificationID();
    identity.certification_key = GetCertificationKEY();
    return identity;
}

XDeviceDataPoint ZarniGatewayCore::CopySEPGatewayDataPoints() const
{
    // Taken under the entry lock and returned by value, so the caller keeps its copy after the
    // lock is released.
    Guard guard(entry_mutex_);
    return GetDeviceDataPoint();
}

ZarniProductManager* ZarniGatewayCore::GetSEPProductManager() { return ZarniProductManager::GetInstance(); }
