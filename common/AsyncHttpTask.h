#pragma once

#include <cstdint>

#include "HttpTask.h"
#include "IAsyncHttpTaskCallback.h"

// A queued task: its id, the caller's callback (not owned, may be null) and
// the caller's context, handed back unchanged.
class AsyncHttpTask : public HttpTask {
public:
    AsyncHttpTask(uint16_t taskId, int method, const std::string& url, IAsyncHttpTaskCallback* callback,
                  void* context);

    void OnExecute() override;
    void OnExecuteComplete() override;
    void OnCancelSuc() override;
    std::string toString() const override;

    uint16_t taskId() const { return taskId_; }
    IAsyncHttpTaskCallback* callback() const { return callback_; }
    void* context() const { return context_; }

private:
    uint16_t taskId_;
    IAsyncHttpTaskCallback* callback_;
    void* context_;
};
