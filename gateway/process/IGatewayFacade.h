#pragma once

#include <string>

#include "ZarniCoreConfigData.h"
#include "ZarniResult.h"

class XGateway;

// What the working process needs of the gateway facade: build, start, stop
// and tear down the gateway, and rewrite the run mode for the next start.
class IGatewayFacade {
public:
    virtual ~IGatewayFacade() = default;

    // InitZarniGateway: 0, -1, or ZARNI_ERR_STORAGE_UNUSABLE when the
    // databases cannot be written: a restart cannot mend that, so the working
    // process asks its supervisor to end.
    virtual int Init(const std::string& run_path, const std::string& mac_hex, const Zarni_Core_Config_Data& config,
                     const std::string& version) = 0;
    // Makes the driver the core's callback receiver and starts the core
    // (QueryZarniGatewayInterface, SetZarniGatewayCallback,
    // StartZarniGateway): 0, or a negative code.
    virtual int Start(XGateway& driver) = 0;
    // StopZarniGateway and UninitZarniGateway; each must be harmless when
    // the gateway is not (or no longer) initialised.
    virtual void Stop() = 0;
    virtual void Uninit() = 0;
    // Rewrites the run-mode keys of settings.ini: 1 master, 2 slave, 3 single.
    virtual void SetGatewayRunMode(int mode) = 0;
};
