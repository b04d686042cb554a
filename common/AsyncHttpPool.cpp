/*
 * Runs queued HTTP GET, POST and PUT requests one at a time on a single worker thread, through one
 * libcurl multi handle. Callers queue tasks under mutex_ and get an id back. OnThreadRun takes the
 * front task and Execute brackets it with the task's start and completion callbacks. In between,
 * Perform builds an easy handle (options, headers, method), RunTransfer drives it while checking
 * for a stop or abort, and ReportOutcome hands the status and body to the task. running_,
 * runningCallback_ and workerId_ are guarded by mutex_ and signalled through idle_, so another
 * thread can wait until a given callback's task is done.
 */
#include "AsyncHttpPool.h"

#include <algorithm>

#include "HttpBodyMask.h"
#include "Property.h"
#include "SettingKeys.h"
#include "XLog.h"

namespace {

// Built on the first call, so that a singleton created after the pool (and
// using it) is destroyed before it at exit.
struct Singleton {
    // Guards creating, reading and handing over pool, so concurrent first calls create exactly one
    // instance.
    std::mutex mutex;
    std::unique_ptr<AsyncHttpPool> pool;
};

// The function-local static is constructed on the first call, which gives the destruction order
// described above.
Singleton& TheSingleton()
{
    static Singleton singleton;
    return singleton;
}

// Upper bound on each poll inside RunTransfer, so stopping_ and abortTransfer_ are rechecked at
// least once a second even without a wakeup.
constexpr int kPollMs = 1000;

// Lets Transfer release the easy handle and the header list on every early return of Perform.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Bodies are gathered up to a limit; beyond it the transfer ends.
struct ResponseSink {
    std::string data;
    size_t limit = 0;
    bool overflow = false;
};

// libcurl write callback. Returning fewer bytes than offered makes libcurl end the transfer with a
// write error, and overflow tells ReportOutcome the cause was size. Example: limit 1048576,
// 1048000 bytes held, a 1000-byte chunk leaves room for only 576, so nothing is appended and 0 is
// returned. data.size() never exceeds limit, so the subtraction never wraps.
size_t OnBodyChunk(char* chunk, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<ResponseSink*>(user);
    size_t bytes = size * count;
    if (bytes > sink->limit - sink->data.size()) {
        sink->overflow = true;
        return 0;
    }
    sink->data.append(chunk, bytes);
    return bytes;
}

struct TlsSettings {
    bool verify = true;
    std::string caFile;
};

// Only an explicit "false" (or "0") turns verification off: a garbled value
// must not.
TlsSettings ReadTlsSettings()
{
    TlsSettings settings;
    Property* property = Property::GetInstance();
    std::string verify;
    // A missing property reads as "true", so verification stays on by default.
    property->GetProperty(PropertyKey::kCmTlsVerify, verify, "true");
    settings.verify = !(verify == "false" || verify == "0");
    property->GetProperty(PropertyKey::kCmCaFile, settings.caFile, AsyncHttpPool::kDefaultCaFile);
    // A property that is present but empty also falls back to the default bundle path.
    if (settings.caFile.empty()) {
        settings.caFile = AsyncHttpPool::kDefaultCaFile;
    }
    return settings;
}

// Used only for log text; any method other than POST or PUT is logged as "get".
const char* LowerMethodName(int method)
{
    switch (method) {
    case HTTP_METHOD_POST:
        return "post";
    case HTTP_METHOD_PUT:
        return "put";
    default:
        return "get";
    }
}

} // namespace

// Per-request state that lives on Perform's stack. libcurl writes into sink and error through
// pointers set in SetTransferOptions, so these must outlive the transfer.
struct AsyncHttpPool::Transfer {
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    ResponseSink sink;
    // Zeroed, so ReportOutcome can tell from its first byte whether libcurl wrote a message.
    char error[CURL_ERROR_SIZE] = {0};
    CURLcode result = CURLE_OK;
};

// The result of the single init is cached in a static: a failed init is never retried, and every
// later call reports the same error.
bool AsyncHttpPool::CurlReady(std::string& error)
{
    // libcurl's global state is not thread-safe to set up: once per process.
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    if (result != CURLE_OK) {
        error = curl_easy_strerror(result);
        return false;
    }
    return true;
}

AsyncHttpPool* AsyncHttpPool::GetInstance()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    if (!singleton.pool) {
        singleton.pool = std::make_unique<AsyncHttpPool>();
    }
    return singleton.pool.get();
}

// Never creates a pool: returns null before the first GetInstance and after FreeInstance.
AsyncHttpPool* AsyncHttpPool::GetInstanceOnly()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    return singleton.pool.get();
}

// The pool is moved out under the lock but destroyed when this function returns, after the lock is
// released. Its destructor joins the worker, and a worker callback calling GetInstanceOnly would
// otherwise block on the singleton mutex forever.
void AsyncHttpPool::FreeInstance()
{
    std::unique_ptr<AsyncHttpPool> pool;
    Singleton& singleton = TheSingleton();
    {
        std::lock_guard<std::mutex> guard(singleton.mutex);
        pool = std::move(singleton.pool);
    }
}

// When libcurl setup fails, multi_ stays null but the worker still starts. Each task then stops in
// Perform yet still gets its start and completion callbacks.
AsyncHttpPool::AsyncHttpPool() : ThreadClient("qhb-http")
{
    std::string error;
    if (CurlReady(error)) {
        multi_ = curl_multi_init();
    }
    Start();
}

AsyncHttpPool::~AsyncHttpPool()
{
    // The worker is joined before the queue is dropped and multi_ is cleaned up, so no transfer
    // uses multi_ while it is destroyed.
    Stop();
    ClearTasks();
    if (multi_) {
        curl_multi_cleanup(multi_);
    }
}

void AsyncHttpPool::Start()
{
    stopping_ = false;
    StartThreadClient();
}

void AsyncHttpPool::Stop()
{
    // Set before the wakeup, so the poll that the wakeup interrupts sees the flag through
    // ShouldAbort and leaves its loop.
    stopping_ = true;
    if (multi_) {
        curl_multi_wakeup(multi_);
    }
    StopThreadClient();
}

// Example: last 0 gives 1, last 65533 gives 65534, and last 65534 is first reset to 1 and so gives
// 2.
uint16_t AsyncHttpPool::NextTaskId(int last)
{
    if (last > kLastTaskId - 1) {
        last = 1;
    }
    return static_cast<uint16_t>(last + 1);
}

// An empty result also means libcurl could not be set up or the escape failed; the caller cannot
// tell this apart from escaping empty text.
std::string AsyncHttpPool::UrlEscape(const std::string& text)
{
    std::string error;
    if (!CurlReady(error)) {
        return std::string();
    }
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) {
        return std::string();
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

uint16_t AsyncHttpPool::HttpGet(const std::string& url, const std::vector<_tagHttpHeader>& headers,
                                IAsyncHttpTaskCallback* callback, void* context)
{
    return Enqueue(HTTP_METHOD_GET, url, headers, nullptr, callback, context);
}

uint16_t AsyncHttpPool::HttpPost(const std::string& url, const std::vector<_tagHttpHeader>& headers,
                                 const std::string& body, IAsyncHttpTaskCallback* callback, void* context)
{
    return Enqueue(HTTP_METHOD_POST, url, headers, &body, callback, context);
}

uint16_t AsyncHttpPool::HttpPut(const std::string& url, const std::vector<_tagHttpHeader>& headers,
                                const std::string& body, IAsyncHttpTaskCallback* callback, void* context)
{
    return Enqueue(HTTP_METHOD_PUT, url, headers, &body, callback, context);
}

// The id is drawn and the task pushed under one lock, so ids follow queue order. GET passes a null
// body and gets none set. The worker is woken only after the lock is released.
uint16_t AsyncHttpPool::Enqueue(int method, const std::string& url, const std::vector<_tagHttpHeader>& headers,
                                const std::string* body, IAsyncHttpTaskCallback* callback, void* context)
{
    uint16_t taskId;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lastTaskId_ = NextTaskId(lastTaskId_);
        taskId = static_cast<uint16_t>(lastTaskId_);
        auto task = std::make_unique<AsyncHttpTask>(taskId, method, url, callback, context);
        for (const _tagHttpHeader& header : headers) {
            task->AddHeader(header.name, header.value);
        }
        if (body) {
            task->SetRequestBody(*body);
        }
        tasks_.push_back(std::move(task));
    }
    Wake();
    return taskId;
}

// A linear scan of the queue only. After the ids wrap, the first queued task with a matching id is
// the one cancelled.
int AsyncHttpPool::Cancel(uint16_t taskId)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& task : tasks_) {
        if (task->taskId() == taskId) {
            task->Cancel();
            return 0;
        }
    }
    return kNotQueued;
}

// dropped is declared before the guard, so the lock is released before the dropped tasks are
// destroyed.
void AsyncHttpPool::ClearTasks()
{
    std::deque<std::unique_ptr<AsyncHttpTask>> dropped;
    std::lock_guard<std::mutex> guard(mutex_);
    dropped.swap(tasks_);
}

size_t AsyncHttpPool::QueuedCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return tasks_.size();
}

// Needs both fields read under one lock: TakeFirst sets running_ in the same critical section as
// the pop, so no moment shows an empty queue and nothing running while a task is handed over.
bool AsyncHttpPool::IsIdle()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return tasks_.empty() && !running_;
}

void AsyncHttpPool::RemoveTasksOf(IAsyncHttpTaskCallback* callback)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A callback of the running task may queue follow-up tasks, so sweep the
    // queue again once it has returned.
    for (;;) {
        tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                    [callback](const std::unique_ptr<AsyncHttpTask>& task) {
                                        return task->callback() == callback;
                                    }),
                     tasks_.end());
        // Waiting is skipped when called on the worker itself, typically from the running task's
        // own callback, since the worker cannot finish that task while it waits.
        bool waitable = running_ && runningCallback_ == callback && std::this_thread::get_id() != workerId_;
        if (!waitable) {
            return;
        }
        // Makes RunTransfer's loop exit, and the wakeup cuts the current poll short instead of
        // letting it run up to kPollMs.
        abortTransfer_ = true;
        if (multi_) {
            curl_multi_wakeup(multi_);
        }
        // The wait releases mutex_. After it, the loop sweeps again for tasks the finished
        // callback queued.
        idle_.wait(lock, [this, callback] { return !running_ || runningCallback_ != callback; });
    }
}

// abortTransfer_ is cleared here, so an abort aimed at the previous task's callback cannot end
// this one.
std::unique_ptr<AsyncHttpTask> AsyncHttpPool::TakeFirst()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (tasks_.empty()) {
        return nullptr;
    }
    std::unique_ptr<AsyncHttpTask> task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    runningCallback_ = task->callback();
    workerId_ = std::this_thread::get_id();
    abortTransfer_ = false;
    return task;
}

// Notifies after unlocking, so the woken RemoveTasksOf callers can take mutex_ at once.
void AsyncHttpPool::FinishRunning()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
        runningCallback_ = nullptr;
    }
    idle_.notify_all();
}

int AsyncHttpPool::OnThreadRun()
{
    // While stopping, no new task is taken; the worker only waits.
    std::unique_ptr<AsyncHttpTask> task = stopping_ ? nullptr : TakeFirst();
    if (!task) {
        return WaitFor(-1) ? 0 : -1;
    }
    Execute(*task);
    XLOG_DEBUG("%s destructe.", task->toString().c_str());
    // The task, which holds the callback pointer, is destroyed before FinishRunning. A
    // RemoveTasksOf that sees the task done therefore finds no reference left.
    task.reset();
    FinishRunning();
    return 0;
}

// Every taken task gets OnExecute and OnExecuteComplete, whether it was cancelled, failed or had
// an unsupported method; Perform's return value is not used.
void AsyncHttpPool::Execute(AsyncHttpTask& task)
{
    task.OnExecute();
    switch (task.method()) {
    case HTTP_METHOD_GET:
    case HTTP_METHOD_POST:
    case HTTP_METHOD_PUT:
        Perform(task);
        break;
    default:
        XLOG_WARN("%s method not supported: %d", task.toString().c_str(), ZARNI_ERR_UNSUPPORTED_METHOD);
        break;
    }
    task.OnExecuteComplete();
}

bool AsyncHttpPool::ShouldAbort() const { return stopping_ || abortTransfer_; }

// A cancelled task makes no request and calls OnCancelSuc. Its completion callback still follows
// in Execute. Header line breaks are checked before any handle is created.
int AsyncHttpPool::Perform(AsyncHttpTask& task)
{
    const std::string text = task.toString();
    const char* verb = LowerMethodName(task.method());
    XLOG_DEBUG("%s do %s", text.c_str(), verb);
    if (task.IsCancelled()) {
        XLOG_DEBUG("%s do %s canceled", text.c_str(), verb);
        task.OnCancelSuc();
        return 0;
    }
    std::string error;
    if (!CurlReady(error) || !multi_) {
        XLOG_ERROR("%s curl_global_init() failed: %s", text.c_str(), error.c_str());
        return -1;
    }
    if (!task.HeadersAreSafe()) {
        XLOG_ERROR("%s refused: a header holds a line break", text.c_str());
        return ZARNI_ERR_UNSAFE_HEADER;
    }

    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) {
        XLOG_ERROR("%s curl_easy_init() failed", text.c_str());
        return -1;
    }
    SetTransferOptions(transfer, task.url(), text);
    if (!SetRequestHeaders(transfer, task)) {
        XLOG_ERROR("%s out of memory for the headers", text.c_str());
        return -1;
    }
    SetRequestMethod(transfer, task);
    bool completed = RunTransfer(transfer);
    ReportOutcome(task, transfer, completed);
    XLOG_DEBUG("%s do %s complete(%d) : %s", text.c_str(), verb, task.httpStatus(),
               HttpBodyMask::ForLog(task.response()).c_str());
    return 0;
}

// timeoutMs_ and the body limit are read once, so changing them mid-transfer affects only later
// requests. Example: a 30000 ms timeout gives a 10000 ms connect timeout, and a 2000 ms timeout
// gives 2000 ms for both. NOSIGNAL keeps libcurl from using signals on this worker thread.
void AsyncHttpPool::SetTransferOptions(Transfer& transfer, const std::string& url, const std::string& text)
{
    CURL* easy = transfer.easy.get();
    int timeoutMs = timeoutMs_;
    transfer.sink.limit = maxResponseBytes_;
    // The TLS properties are read for each request, so a change applies from the next request on.
    TlsSettings tls = ReadTlsSettings();

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeoutMs, kMaxConnectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.sink);
    // Refuses a body early when the server announces one larger than the limit; OnBodyChunk
    // catches bodies with no announced size.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.sink.limit));
    if (tls.verify) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CAINFO, tls.caFile.c_str());
    } else {
        XLOG_WARN("%s TLS verification is off", text.c_str());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

// Each header becomes "name:value", for example "Accept" and "json" give "Accept:json". On a
// failed append the list built so far is still handed to transfer.headers, so it is freed, and
// false is returned without setting it on the handle.
bool AsyncHttpPool::SetRequestHeaders(Transfer& transfer, const AsyncHttpTask& task)
{
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown) {
            list = grown;
        }
        return grown != nullptr;
    };
    bool listComplete = true;
    for (const _tagHttpHeader& header : task.headers()) {
        // append is the left operand of &&, so it still runs after an earlier failure.
        listComplete = append(header.name + ":" + header.value) && listComplete;
    }
    if (task.method() != HTTP_METHOD_GET) {
        // No one-second wait for a "100 Continue" the server may never send.
        listComplete = append("Expect:") && listComplete;
    }
    transfer.headers.reset(list);
    if (!listComplete) {
        return false;
    }
    curl_easy_setopt(transfer.easy.get(), CURLOPT_HTTPHEADER, list);
    return true;
}

// Setting POSTFIELDS turns the request into a POST; for PUT the custom verb replaces the method
// name but keeps the body. An empty body is sent with size 0.
void AsyncHttpPool::SetRequestMethod(Transfer& transfer, const AsyncHttpTask& task)
{
    CURL* easy = transfer.easy.get();
    if (task.method() == HTTP_METHOD_GET) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (task.method() == HTTP_METHOD_PUT) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    }
    // libcurl does not copy the body: the task keeps it until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, task.requestBody().data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task.requestBody().size()));
}

// Any failure reports status 0. An HTTP error status such as 404 counts as a completed transfer
// and is passed on as is.
void AsyncHttpPool::ReportOutcome(AsyncHttpTask& task, Transfer& transfer, bool completed)
{
    int status = 0;
    if (completed && transfer.result == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
    } else {
        // Example: a body cut by OnBodyChunk, or one refused by MAXFILESIZE, both give too_large.
        bool too_large = transfer.sink.overflow || (completed && transfer.result == CURLE_FILESIZE_EXCEEDED);
        const char* reason = too_large           ? "answer larger than the limit"
                             : !completed        ? "ended by the pool"
                             : transfer.error[0] ? transfer.error
                                                 : curl_easy_strerror(transfer.result);
        // Failed GETs are logged as errors, other methods only at debug level.
        if (task.method() == HTTP_METHOD_GET) {
            XLOG_ERROR("curl_easy_perform() failed: %s", reason);
        } else {
            XLOG_DEBUG("curl_easy_perform() failed: %s", reason);
        }
        // Never a passing fault: the caller waits for an answer it will not
        // get until the limit or the answer changes.
        if (too_large) {
            XLOG_ERROR("%s answer larger than %zu bytes dropped", task.toString().c_str(), transfer.sink.limit);
        }
    }
    // Only an overflowing body is discarded; after other failures, whatever arrived is still
    // handed over.
    if (transfer.sink.overflow) {
        transfer.sink.data.clear();
    }
    task.SetResult(status, std::move(transfer.sink.data));
}

// Returns true when libcurl finished, with success or an error, or when the handle could not be
// added. A failed add is recorded as CURLE_FAILED_INIT, so ReportOutcome logs a libcurl reason
// rather than "ended by the pool". Returns false only when a stop or abort ended the loop.
bool AsyncHttpPool::RunTransfer(Transfer& transfer)
{
    CURL* easy = transfer.easy.get();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        transfer.result = CURLE_FAILED_INIT;
        return true;
    }
    bool completed = false;
    while (!completed && !ShouldAbort()) {
        int active = 0;
        if (curl_multi_perform(multi_, &active) != CURLM_OK) {
            transfer.result = CURLE_FAILED_INIT;
            completed = true;
            break;
        }
        int queued = 0;
        // Drains every queued message, and only this transfer's handle marks completion.
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                transfer.result = message->data.result;
                completed = true;
            }
        }
        if (!completed) {
            // Sleeps until socket activity, kPollMs, or a curl_multi_wakeup from Stop or
            // RemoveTasksOf.
            curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
        }
    }
    // The handle leaves the multi handle on every path, before the Transfer destructor cleans it
    // up.
    curl_multi_remove_handle(multi_, easy);
    return completed;
}
