/*
 * The IGatewayFacade implementation backed by ZarniGateway's static operations. Start also takes
 * the driver that is to receive the gateway's callbacks.
 */
#pragma once

#include "IGatewayFacade.h"

// The driver's view of the static ZarniGateway.
class ZarniGatewayFacade : public IGatewayFacade {
public:
    int Init(const std::string& run_path, const std::string& mac_hex, const Zarni_Core_Config_Data& config,
             const std::string& version) override;
    int Start(XGateway& driver) override;
    void Stop() override;
    void Uninit() override;
    void SetGatewayRunMode(int mode) override;
};
