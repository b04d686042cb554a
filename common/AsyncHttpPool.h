#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncHttpTask.h"
#include "ThreadClient.h"
#include "ZarniResult.h"

// The process's asynchronous HTTP service: callers queue a request and get
// its task id at once; one worker thread runs the queued tasks strictly one
// after the other with libcurl and reports each to its callback.
//
// The worker sleeps on a condition variable while the queue is empty and
// waits inside libcurl while a transfer runs, so it wakes only for work, for
// the transfer or for a stop. Every request ends within the request time-out
// (connect included), so nothing stalls the tasks queued behind it for
// longer; a stop or RemoveTasksOf ends a running transfer at once.
//
// HTTPS verifies the server's certificate against the CA file of the
// property "cm.cafile" and its host name, unless the property
// "cm.tlsverify" says "false" (or "0").
class AsyncHttpPool : public ThreadClient {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr int kMaxConnectTimeoutMs = 10000;
    static constexpr size_t kDefaultMaxResponseBytes = 1 << 20;
    static constexpr int kNotQueued = 4;
    static constexpr uint16_t kLastTaskId = 65534;
    static constexpr const char* kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";

    // Created with its worker running on first use.
    static AsyncHttpPool* GetInstance();
    static AsyncHttpPool* GetInstanceOnly();
    // Stops the worker and drops the queued tasks unreported. Only after
    // every user of the pool (the product manager) has gone.
    static void FreeInstance();

    // A pool of its own, its worker running; tests make their own.
    AsyncHttpPool();
    ~AsyncHttpPool() override;

    uint16_t HttpGet(const std::string& url, const std::vector<_tagHttpHeader>& headers,
                     IAsyncHttpTaskCallback* callback, void* context);
    uint16_t HttpPost(const std::string& url, const std::vector<_tagHttpHeader>& headers, const std::string& body,
                      IAsyncHttpTaskCallback* callback, void* context);
    uint16_t HttpPut(const std::string& url, const std::vector<_tagHttpHeader>& headers, const std::string& body,
                     IAsyncHttpTaskCallback* callback, void* context);
    // Marks a queued task cancelled: it makes no request but is still
    // reported. 0, or kNotQueued when no queued task has that id (a running
    // task is not cancelled this way).
    int Cancel(uint16_t taskId);
    // Drops every queued task unreported.
    void ClearTasks();
    // For a caller about to go away: drops its queued tasks unreported and,
    // when its task is running, ends that transfer and waits until its last
    // callback returned (unless called from that very callback). Afterwards
    // the pool holds no reference to callback.
    void RemoveTasksOf(IAsyncHttpTaskCallback* callback);
    size_t QueuedCount();
    // Nothing queued and nothing running. Follow-up tasks that a callback
    // queues are queued before its task counts as done, so a pool seen idle
    // stays idle until someone queues again.
    bool IsIdle();

    void Start();
    // Ends a running transfer, joins the worker; queued tasks stay queued.
    void Stop();

    // Whole request, connect included; for tests that stall a server.
    void SetRequestTimeout(int ms) { timeoutMs_ = ms; }
    // Bodies beyond this end the transfer: reported with status 0 and no body.
    void SetMaxResponseBytes(size_t bytes) { maxResponseBytes_ = bytes; }

    // Percent-encodes text from outside (a product id, say) for a URL path
    // segment or query value.
    static std::string UrlEscape(const std::string& text);
    // The task id after last: last + 1, where a last above 65533 first starts
    // again at 1 (so 1..65534, then 2..65534).
    static uint16_t NextTaskId(int last);

    int OnThreadRun() override;
    int OnThreadRunSecond() override { return -1; }

private:
    struct Transfer;

    uint16_t Enqueue(int method, const std::string& url, const std::vector<_tagHttpHeader>& headers,
                     const std::string* body, IAsyncHttpTaskCallback* callback, void* context);
    std::unique_ptr<AsyncHttpTask> TakeFirst();
    void Execute(AsyncHttpTask& task);
    int Perform(AsyncHttpTask& task);
    // The steps of Perform: options (time-outs, body sink, TLS), headers
    // (false when out of memory), method and body, and the outcome handed
    // to the task.
    void SetTransferOptions(Transfer& transfer, const std::string& url, const std::string& text);
    static bool SetRequestHeaders(Transfer& transfer, const AsyncHttpTask& task);
    static void SetRequestMethod(Transfer& transfer, const AsyncHttpTask& task);
    static void ReportOutcome(AsyncHttpTask& task, Transfer& transfer, bool completed);
    bool RunTransfer(Transfer& transfer);
    bool ShouldAbort() const;
    void FinishRunning();

    static bool CurlReady(std::string& error);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<AsyncHttpTask>> tasks_;
    int lastTaskId_ = 0;
    // The callback of the running task, so that RemoveTasksOf can wait it out.
    IAsyncHttpTaskCallback* runningCallback_ = nullptr;
    bool running_ = false;
    std::thread::id workerId_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> abortTransfer_{false};
    std::atomic<int> timeoutMs_{kDefaultTimeoutMs};
    std::atomic<size_t> maxResponseBytes_{kDefaultMaxResponseBytes};
    CURLM* multi_ = nullptr;
};
