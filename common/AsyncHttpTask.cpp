/*
 * Ties an HTTP task to its queue id and the caller's callback and context, and forwards each pool
 * event to that callback when one was given.
 */
#include "AsyncHttpTask.h"

#include "ZarniCore_Utils.h"

AsyncHttpTask::AsyncHttpTask(uint16_t taskId, int method, const std::string& url, IAsyncHttpTaskCallback* callback,
                             void* context)
    : HttpTask(method, url), taskId_(taskId), callback_(callback), context_(context)
{
}

void AsyncHttpTask::OnExecute()
{
    if (callback_) {
        callback_->OnExecute(taskId_, context_);
    }
}

// For a cancelled task the callback gets OnCancel with false and then OnResponse, after the
// OnCancel with true from OnCancelSuc.
void AsyncHttpTask::OnExecuteComplete()
{
    if (!callback_) {
        return;
    }
    if (IsCancelled()) {
        callback_->OnCancel(taskId_, context_, false);
    }
    callback_->OnResponse(taskId_, url(), context_, httpStatus(), response());
}

void AsyncHttpTask::OnCancelSuc()
{
    if (callback_) {
        callback_->OnCancel(taskId_, context_, true);
    }
}

std::string AsyncHttpTask::toString() const
{
    return ZarniCore_Utils::string_format("AsyncHttpTask id %d from %s", taskId_, HttpTask::toString().c_str());
}
