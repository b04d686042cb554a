#pragma once

// The gateway core as the product manager reaches it.
class IProductGatewayCallback {
public:
    // The gateway's own firmware report was accepted: the pending version
    // report is done.
    virtual void SetReportVersionUpgrade(bool report, int lastVersion, int currentVersion) = 0;

protected:
    virtual ~IProductGatewayCallback() = default;
};
