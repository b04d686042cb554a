/*
 * Ties the local gateway side's lifetime to the MQTT client's: it starts after a successful
 * initialize, stops after a successful uninitialize, and is stopped again in the destructor.
 */
#include "ZarniAppClient.h"

#include "ZarniCore_Utils.h"

ZarniAppClient::ZarniAppClient(int client_number, const std::string& server_address, const std::string& client_id,
                               XUdpServer* udp_server)
    : ZarniMQTTClient(client_number, server_address, client_id, "", "", 0),
      ZarniSNGatewayClient(udp_server),
      client_number_(client_number)
{
}

ZarniAppClient::~ZarniAppClient() { StopSNClient(); }

int ZarniAppClient::ClientInitialize()
{
    // A nonzero result is returned as is, leaving the gateway side unstarted.
    int rc = ZarniMQTTClient::ClientInitialize();
    if (rc == 0) {
        StartSNClient();
    }
    return rc;
}

int ZarniAppClient::ClientUninitialize()
{
    int rc = ZarniMQTTClient::ClientUninitialize();
    if (rc == 0) {
        StopSNClient();
    }
    return rc;
}

std::string ZarniAppClient::toString() const
{
    return ZarniCore_Utils::string_format("ZarniAppClient %d", client_number_);
}
