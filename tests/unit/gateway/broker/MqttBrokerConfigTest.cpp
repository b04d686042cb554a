/*
 * Checks the broker configuration text that MqttBrokerConfig builds, by searching it for whole
 * lines. A config with no network addresses gets one loopback listener and no ACL file, even when
 * an ACL path is set. Each network address adds a listener on the same port that points at the ACL
 * file, and AclText supplies that file's content.
 */
#include <string>

#include <gtest/gtest.h>

#include "MqttBrokerConfig.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts overlapping occurrences too, since each search starts one character past the last match.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(MqttBrokerConfigTest, LoopbackOnlyByDefault)
{
    MqttBrokerConfig config;
    config.port = 23883;
    config.acl_file = "/run/x.acl";
    std::string text = config.ConfigText();
    EXPECT_TRUE(Contains(text, "\nlistener 23883 127.0.0.1\n"));
    EXPECT_EQ(1, CountOf(text, "listener "));
    EXPECT_TRUE(Contains(text, "per_listener_settings true\n"));
    EXPECT_TRUE(Contains(text, "persistence false\n"));
    EXPECT_TRUE(Contains(text, "allow_anonymous true\n"));
    EXPECT_FALSE(Contains(text, "acl_file"));
}

TEST(MqttBrokerConfigTest, SlaveListenersShareThePortAndAreHeldToThePluginTopics)
{
    MqttBrokerConfig config;
    config.port = 23883;
    config.acl_file = "/run/x.acl";
    config.network_addresses = {"192.168.1.5", "10.0.0.2"};
    std::string text = config.ConfigText();
    // Three listeners: the loopback one plus one per address.
    EXPECT_EQ(3, CountOf(text, "listener "));
    EXPECT_TRUE(Contains(text, "listener 23883 192.168.1.5\nprotocol mqtt\nallow_anonymous true\nacl_file /run/x.acl\n"));
    EXPECT_TRUE(Contains(text, "listener 23883 10.0.0.2\nprotocol mqtt\nallow_anonymous true\nacl_file /run/x.acl\n"));
    // The loopback listener comes first and has no rules.
    EXPECT_LT(text.find("listener 23883 127.0.0.1\nprotocol mqtt\nallow_anonymous true\n\n"),
              text.find("acl_file"));
    // The ACL lets those clients read and write only under the $zarni/ptpo/ topic tree.
    EXPECT_EQ("# Clients of the home network: slave gateways' plug-ins only.\ntopic readwrite $zarni/ptpo/#\n",
              MqttBrokerConfig::AclText());
}

} // namespace
