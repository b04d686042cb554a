/*
 * Hands each datagram from the UDP server to the derived endpoint and runs the endpoint's periodic
 * work on a thread of its own. ProcessUDPBuffer drops everything while run_ is clear. It tries the
 * MQTT-SN decoder first and the discovery decoder second, so a datagram both could read goes to
 * OnRecvPacket. StartSNClient sets run_ before the thread starts, and StopSNClient clears it
 * before the thread stops. registered_ lets the destructor and a derived class share the one-time
 * step of leaving the server.
 */
#include "ZarniMQTTSNClient.h"

#include <arpa/inet.h>

#include "MQTTSNCodec.h"
#include "XLog.h"
#include "XUdpServer.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniResult.h"

ZarniMQTTSNClient::ZarniMQTTSNClient(eZarniMQTTSNClientType type, XUdpServer* server, const std::string& thread_name)
    : XUdpStack(server), ThreadClient(thread_name), type_(type)
{
    if (server) {
        // Only a non-null server is joined, and registered_ records that, so DetachFromServer has
        // something to undo only in that case.
        server->RegisterStack(this);
        registered_ = true;
    }
}

ZarniMQTTSNClient::~ZarniMQTTSNClient()
{
    // Leaving the server first means no datagram reaches the handlers while the thread is being
    // stopped.
    DetachFromServer();
    run_ = false;
    StopThreadClient();
}

void ZarniMQTTSNClient::DetachFromServer()
{
    XUdpServer* server = GetUdpServer();
    // exchange(false) lets only the first caller unregister, so a derived destructor's call
    // followed by this base destructor's call unregisters once.
    if (server && registered_.exchange(false)) {
        server->UnregisterStack(this);
    }
}

void ZarniMQTTSNClient::ProcessUDPBuffer(int, unsigned char* data, int length, sockaddr_in* from, int from_length)
{
    if (!run_) {
        return;
    }
    int msg_type = DecodeMQTTSNPackageHeader(data, length);
    if (msg_type >= 0) {
        OnRecvPacket(msg_type, data, length, from, from_length);
        return;
    }
    int type_offset = 0;
    int payload_length = 0;
    int packet_type = DecodeZarniPackageHeader(data, length, &type_offset, &payload_length);
    if (packet_type >= 0) {
        // The handler gets the bytes starting 4 past type_offset, with the length the decoder
        // reported rather than the datagram's.
        OnRecvZarniPacket(packet_type, data + type_offset + 4, payload_length, from, from_length);
        return;
    }
    XLOG_WARN("ProcessUDPBuffer Decode Error!");
}

// The base refuses both calls; an endpoint that supports them overrides them.
int ZarniMQTTSNClient::MQTTSNSubscribeTopic(const char*, int) { return ZARNI_ERR_NOT_SUPPORTED; }

int ZarniMQTTSNClient::MQTTSNPublishTopic(const char*, int, const char*, int) { return ZARNI_ERR_NOT_SUPPORTED; }

void ZarniMQTTSNClient::StartSNClient()
{
    run_ = true;
    StartThreadClient();
}

void ZarniMQTTSNClient::StopSNClient()
{
    run_ = false;
    StopThreadClient();
    // Runs after StopThreadClient has returned, with run_ already false.
    OnSNClientStopped();
}

int ZarniMQTTSNClient::OnThreadRun()
{
    // Once run_ is cleared, a round does no work and answers -1. Otherwise ClientLoop runs and the
    // thread waits kLoopMs (100 ms) before the next round.
    if (!run_) {
        return -1;
    }
    ClientLoop();
    WaitFor(kLoopMs);
    return 0;
}

int ZarniMQTTSNClient::DecodeMQTTSNPackageHeader(const unsigned char* data, int length)
{
    return MQTTSNCodec::DecodeHeader(data, length);
}

int ZarniMQTTSNClient::DecodeZarniPackageHeader(const unsigned char* data, int length, int* type_offset,
                                                int* payload_length)
{
    return ZarniDiscoveryPacket::DecodeHeader(data, length, type_offset, payload_length);
}

std::string ZarniMQTTSNClient::AddressText(const sockaddr_in* address)
{
    // The text starts empty, so a null address, or an inet_ntop that writes nothing, gives "".
    char text[INET_ADDRSTRLEN] = "";
    if (address) {
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    }
    return text;
}
