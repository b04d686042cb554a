#include "AutomationWorker.h"

#include <pthread.h>

#include "ThreadClient.h"

AutomationWorker::AutomationWorker(std::string name) : name_(std::move(name)) {}

AutomationWorker::~AutomationWorker() { Stop(); }

void AutomationWorker::Start()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void AutomationWorker::Stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    jobs_.clear();
    idle_.notify_all();
}

bool AutomationWorker::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_ || stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void AutomationWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_ || (jobs_.empty() && !busy_); });
}

void AutomationWorker::Run()
{
    pthread_setname_np(pthread_self(), name_.substr(0, ThreadClient::kMaxThreadNameLength).c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            break;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
    busy_ = false;
    idle_.notify_all();
}
