#include "LocalTestApp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LocalTestApp::LocalTestApp(unsigned short gateway_port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    gateway_.sin_family = AF_INET;
    gateway_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gateway_.sin_port = htons(gateway_port);
}

LocalTestApp::~LocalTestApp() { close(fd_); }

void LocalTestApp::Send(const std::vector<uint8_t>& datagram)
{
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&gateway_), sizeof gateway_));
}

std::vector<uint8_t> LocalTestApp::Receive(int timeout_ms)
{
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) {
        return {};
    }
    std::vector<uint8_t> buffer(65536);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

bool LocalTestApp::Answer(const std::vector<uint8_t>& datagram)
{
    int type = MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size()));
    std::vector<uint8_t> out;
    if (type == MQTTSN_SUBSCRIBE) {
        MQTTSNSubscribe subscribe;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeSubscribe(datagram.data(), static_cast<int>(datagram.size()), subscribe));
        uint16_t id = subscribed.count(subscribe.topic_name) ? subscribed[subscribe.topic_name] : next_topic_id_++;
        subscribed[subscribe.topic_name] = id;
        MQTTSNSuback suback;
        suback.flags.qos = subscribe.flags.qos;
        suback.topic_id = id;
        suback.msg_id = subscribe.msg_id;
        MQTTSNCodec::SerializeSuback(suback, out);
        Send(out);
        return true;
    }
    if (type == MQTTSN_REGISTER) {
        MQTTSNRegister reg;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeRegister(datagram.data(), static_cast<int>(datagram.size()), reg));
        uint16_t id = registered.count(reg.topic_name) ? registered[reg.topic_name] : next_topic_id_++;
        registered[reg.topic_name] = id;
        MQTTSNCodec::SerializeRegack({id, reg.msg_id, MQTTSN_RC_ACCEPTED}, out);
        Send(out);
        return true;
    }
    return false;
}

std::vector<uint8_t> LocalTestApp::ReceiveType(int type, int timeout_ms)
{
    const int64_t end = Now() + timeout_ms;
    while (Now() < end) {
        std::vector<uint8_t> datagram = Receive(static_cast<int>(end - Now()));
        if (datagram.empty()) {
            break;
        }
        int got = MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size()));
        if (got == type) {
            Answer(datagram);
            return datagram;
        }
        if (!Answer(datagram) && got == MQTTSN_PUBLISH) {
            MQTTSNPublish publish;
            MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
            other_publishes.push_back(publish);
        }
    }
    return {};
}

bool LocalTestApp::NothingOfType(int type, int timeout_ms) { return ReceiveType(type, timeout_ms).empty(); }

void LocalTestApp::Advertise(uint8_t gateway_id)
{
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeAdvertise({gateway_id, 900}, out);
    Send(out);
}

std::string LocalTestApp::AcceptConnect()
{
    std::vector<uint8_t> datagram = ReceiveType(MQTTSN_CONNECT);
    MQTTSNConnect connect;
    if (MQTTSNCodec::DeserializeConnect(datagram.data(), static_cast<int>(datagram.size()), connect) != 0) {
        ADD_FAILURE() << "no CONNECT";
        return std::string();
    }
    EXPECT_TRUE(connect.flags.clean_session);
    EXPECT_EQ(30, connect.duration);
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeConnack(MQTTSN_RC_ACCEPTED, out);
    Send(out);
    return connect.client_id;
}

bool LocalTestApp::WaitForTopic(const std::string& name, bool want_subscribed, int timeout_ms)
{
    const int64_t end = Now() + timeout_ms;
    auto known = [&] { return want_subscribed ? subscribed.count(name) > 0 : registered.count(name) > 0; };
    while (!known() && Now() < end) {
        std::vector<uint8_t> datagram = Receive(static_cast<int>(end - Now()));
        if (datagram.empty()) {
            break;
        }
        if (!Answer(datagram) &&
            MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size())) == MQTTSN_PUBLISH) {
            MQTTSNPublish publish;
            MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
            other_publishes.push_back(publish);
        }
    }
    return known();
}

void LocalTestApp::PublishOnId(uint16_t topic_id, const std::vector<uint8_t>& data, int qos, uint8_t id_type)
{
    MQTTSNPublish publish;
    publish.flags.qos = qos;
    publish.flags.topic_id_type = id_type;
    publish.topic_id = topic_id;
    publish.msg_id = next_msg_id_++;
    publish.data = data;
    std::vector<uint8_t> out;
    ASSERT_GT(MQTTSNCodec::SerializePublish(publish, out), 0);
    Send(out);
}

void LocalTestApp::Publish(const std::string& topic, const std::vector<uint8_t>& data, int qos)
{
    auto it = subscribed.find(topic);
    ASSERT_NE(subscribed.end(), it) << "the device did not subscribe " << topic;
    PublishOnId(it->second, data, qos, it->second > 60000 ? MQTTSN_TOPIC_PREDEFINED : MQTTSN_TOPIC_NORMAL);
}

std::string LocalTestApp::TopicOfId(uint16_t topic_id) const
{
    for (const auto& entry : registered) {
        if (entry.second == topic_id) {
            return entry.first;
        }
    }
    return std::string();
}

std::vector<uint8_t> LocalTestApp::ReceivePublish(const std::string& topic, int timeout_ms)
{
    for (auto it = other_publishes.begin(); it != other_publishes.end(); ++it) {
        if (TopicOfId(it->topic_id) == topic) {
            std::vector<uint8_t> data = it->data;
            other_publishes.erase(it);
            return data;
        }
    }
    const int64_t end = Now() + timeout_ms;
    while (Now() < end) {
        std::vector<uint8_t> datagram = ReceiveType(MQTTSN_PUBLISH, static_cast<int>(end - Now()));
        if (datagram.empty()) {
            break;
        }
        MQTTSNPublish publish;
        MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
        if (TopicOfId(publish.topic_id) == topic) {
            return publish.data;
        }
        other_publishes.push_back(publish);
    }
    return {};
}
