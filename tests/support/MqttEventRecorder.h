/*
 * Collects the events and arrived messages an MQTT client reports through its callback, under one
 * mutex, and wakes waiters after each event. OnInterfaceMQTTEvent appends the event and, for an
 * arrived message, a copy of its topic and payload, then notifies. The Wait methods block until
 * their condition holds or the timeout passes, and the getters return copies. Nothing is ever
 * cleared, so a wait for an event already seen earlier in the same recorder's life returns at
 * once.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "IZarniMQTTClient.h"

// Records what an MQTT client reports: every event, and a copy of every
// message that arrived.
class MqttEventRecorder : public IZarniMQTTClientCallback {
public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    // Client events are neither recorded nor waited on.
    int OnInterfaceMQTTClientEvent(int, void*, void*) override { return 0; }
    int OnInterfaceMQTTEvent(int event, void* p1, void*) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back(event);
            if (event == ZARNI_MQTT_EVENT_MESSAGE_ARRIVED) {
                auto* arrived = static_cast<ZarniCore_MQTTMessageArrived*>(p1);
                // The copies are made by explicit lengths, so the topic and payload need not end
                // in a null and may hold zero bytes.
                messages_.push_back(Message{std::string(arrived->topicName, static_cast<size_t>(arrived->topicLen)),
                                            std::string(static_cast<const char*>(arrived->payload),
                                                        static_cast<size_t>(arrived->payloadLen))});
            }
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        changed_.notify_all();
        return 0;
    }

    bool WaitForEvent(int event, int timeout_ms = 8000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate checks it before waiting and after every wakeup, and returns
        // the predicate's last value, so a timeout without the event gives false.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this, event] {
            for (int seen : events_) {
                if (seen == event) {
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitForMessages(size_t count, int timeout_ms = 8000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is cumulative since construction: after one message has arrived, waiting for 2
        // needs only one more.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this, count] { return messages_.size() >= count; });
    }
    std::vector<int> Events()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    int Count(int event)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        int count = 0;
        for (int seen : events_) {
            count += seen == event ? 1 : 0;
        }
        return count;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> events_;
    std::vector<Message> messages_;
};
