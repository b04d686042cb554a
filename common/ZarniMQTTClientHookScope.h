#pragma once

#include "ZarniMQTTClient.h"

// Shared by the source files of ZarniMQTTClient, and by nothing else.

// Keeps the client from being torn down while a Paho thread runs one of its
// hooks; a client already shutting down gets no more hooks.
class ZarniMQTTClient::HookScope {
public:
    explicit HookScope(void* context) : client_(static_cast<ZarniMQTTClient*>(context))
    {
        // Counted first, then the door checked: a shutdown that closes the
        // door after this count waits for it.
        client_->hooks_running_.fetch_add(1);
        if (client_->hooks_closed_.load()) {
            Leave();
            client_ = nullptr;
            return;
        }
        outer_ = current_;
        current_ = client_;
    }
    ~HookScope()
    {
        if (client_) {
            current_ = outer_;
            Leave();
        }
    }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

    ZarniMQTTClient* get() const { return client_; }
    // Runs hook(client) unless the client takes no more hooks.
    template <typename Hook>
    static void Run(void* context, Hook hook)
    {
        HookScope scope(context);
        if (scope.client_) {
            hook(*scope.client_);
        }
    }
    // The client whose hook the calling thread is running, if any.
    static const ZarniMQTTClient* Current() { return current_; }

private:
    void Leave()
    {
        if (client_->hooks_running_.fetch_sub(1) == 1 && client_->hooks_closed_.load()) {
            std::lock_guard<std::mutex> guard(client_->hook_mutex_);
            client_->hooks_idle_.notify_all();
        }
    }

    static thread_local const ZarniMQTTClient* current_;

    ZarniMQTTClient* client_;
    const ZarniMQTTClient* outer_ = nullptr;
};
