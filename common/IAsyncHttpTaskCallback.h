#pragma once

#include <cstdint>
#include <string>

// Receiver of the outcome of queued HTTP tasks. Every call comes on the HTTP
// pool's worker thread, one task at a time.
class IAsyncHttpTaskCallback {
public:
    // The worker took the task and is about to run it.
    virtual void OnExecute(uint16_t taskId, void* context) = 0;
    // The task was cancelled while queued: once with before_request true in
    // place of the request, and once with false just before OnResponse.
    virtual void OnCancel(uint16_t taskId, void* context, bool beforeRequest) = 0;
    // Always the last call for a task; status 0 when no answer was received.
    virtual void OnResponse(uint16_t taskId, const std::string& url, void* context, int httpStatus,
                            const std::string& body) = 0;

protected:
    virtual ~IAsyncHttpTaskCallback() = default;
};
