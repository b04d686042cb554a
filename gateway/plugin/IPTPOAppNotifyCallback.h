#pragma once

#include <string>

// How the plug-in manager reaches the local-network client that asked PTPO
// plug-ins to switch brokers. Calls come on the IPC layer's callback thread
// or the message centre's thread, never under the manager's lock.
class IPTPOAppNotifyCallback {
public:
    // A PTPO plug-in missed its keep-alives.
    virtual void OnPTPONotifyRemove(const std::string& owner_client, const std::string& ptp_id) = 0;
    // A PTPO plug-in's "/optresult" (code 1 switched, 0 not), once for each
    // of its entries.
    virtual void OnPTPONotifyOptResult(const std::string& owner_client, const std::string& ptp_id,
                                       const std::string& msg_id, int code) = 0;

protected:
    virtual ~IPTPOAppNotifyCallback() = default;
};
