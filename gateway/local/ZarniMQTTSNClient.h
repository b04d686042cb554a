#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "ThreadClient.h"
#include "XUdpStack.h"

enum eZarniMQTTSNClientType {
    E_ZARNI_MQTTSN_CLIENT_DEVICE = 0,
    E_ZARNI_MQTTSN_CLIENT_GATEWAY = 1,
};

// Base of the two MQTT-SN endpoints on the process's UDP socket. It sorts
// each datagram into an MQTT-SN message (tried first: its length field
// equals the datagram's length) or a "zarni" discovery packet, and runs the
// endpoint's ClientLoop every 100 ms on a worker thread of its own.
//
// Threads: OnRecvPacket and OnRecvZarniPacket run on the UDP receive
// thread, ClientLoop on the worker thread; a derived class guards what both
// reach. A derived class calls StopSNClient in its own destructor, since the
// loop calls its virtual ClientLoop.
class ZarniMQTTSNClient : public XUdpStack, protected ThreadClient {
public:
    static constexpr int kLoopMs = 100;

    // Registers on the server (borrowed; it outlives this client).
    ZarniMQTTSNClient(eZarniMQTTSNClientType type, XUdpServer* server, const std::string& thread_name);
    ~ZarniMQTTSNClient() override;

    void ProcessUDPBuffer(int socket, unsigned char* data, int length, sockaddr_in* from, int from_length) override;

    virtual int MQTTSNSubscribeTopic(const char* topic, int qos);
    virtual int MQTTSNPublishTopic(const char* topic, int qos, const char* data, int length);

    void StartSNClient();
    void StopSNClient();
    void MQTTSNClientStart() { StartSNClient(); }
    void MQTTSNClientStop() { StopSNClient(); }
    bool IsSNClientRun() const { return run_; }
    eZarniMQTTSNClientType GetSNClientType() const { return type_; }

    // The MQTT-SN message type, or -201.
    static int DecodeMQTTSNPackageHeader(const unsigned char* data, int length);
    // The packet type, or -203.
    static int DecodeZarniPackageHeader(const unsigned char* data, int length, int* type_offset, int* payload_length);

    // "a.b.c.d" of an address.
    static std::string AddressText(const sockaddr_in* address);

protected:
    // Leaves the server: once it returns no datagram reaches this client.
    // A derived class calls it first in its destructor, before its own
    // members go.
    void DetachFromServer();

    virtual void ClientLoop() {}
    virtual void OnRecvPacket(int msg_type, unsigned char* data, int length, sockaddr_in* from, int from_length) = 0;
    virtual void OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length, sockaddr_in* from,
                                   int from_length) = 0;
    virtual void OnSNClientStopped() {}

private:
    int OnThreadRun() override;
    int OnThreadRunSecond() override { return -1; }

    const eZarniMQTTSNClientType type_;
    std::atomic<bool> registered_{false};
    std::atomic<bool> run_{false};
};
