/*
 * Forwards the driver's calls one to one to the static ZarniGateway. Start is the exception: it
 * first fetches the gateway's interface and registers the driver as its callback.
 */
#include "ZarniGatewayFacade.h"

#include "IZarniGateway.h"
#include "XGateway.h"
#include "ZarniGateway.h"

int ZarniGatewayFacade::Init(const std::string& run_path, const std::string& mac_hex,
                             const Zarni_Core_Config_Data& config, const std::string& version)
{
    return ZarniGateway::InitZarniGateway(run_path, mac_hex, config, version);
}

int ZarniGatewayFacade::Start(XGateway& driver)
{
    IZarniGateway* gateway = nullptr;
    // When the interface cannot be queried, that code is returned and the gateway is never
    // started. Otherwise the driver becomes the callback before StartZarniGateway runs.
    int rc = ZarniGateway::QueryZarniGatewayInterface(&gateway);
    if (rc != 0) {
        return rc;
    }
    gateway->SetZarniGatewayCallback(&driver);
    return ZarniGateway::StartZarniGateway();
}

void ZarniGatewayFacade::Stop() { ZarniGateway::StopZarniGateway(); }

void ZarniGatewayFacade::Uninit() { ZarniGateway::UninitZarniGateway(); }

void ZarniGatewayFacade::SetGatewayRunMode(int mode) { ZarniGateway::SetGatewayRunMode(mode); }
