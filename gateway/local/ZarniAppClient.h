#pragma once

#include <string>

#include "ZarniMQTTClient.h"
#include "ZarniSNGatewayClient.h"

// The client a slave gateway has in place of the cloud device client: an
// MQTT client that is never connected (app kind, no queue, no credentials)
// carrying the local gateway side, through which the slave finds its master
// hub on the local network.
//
// Threads: as its two bases; the gateway side runs from ClientInitialize
// to ClientUninitialize.
class ZarniAppClient : public ZarniMQTTClient, public ZarniSNGatewayClient {
public:
    ZarniAppClient(int client_number, const std::string& server_address, const std::string& client_id,
                   XUdpServer* udp_server);
    ~ZarniAppClient() override;

    // The MQTT client's, then the gateway side's start when it was 0.
    int ClientInitialize() override;
    int ClientUninitialize() override;
    int GetZarniSNClientID() const { return client_number_; }
    std::string toString() const;

private:
    const int client_number_;
};
