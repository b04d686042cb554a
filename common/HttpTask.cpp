/*
 * Holds a queued HTTP request. Its cancel mark is read and written under the task's own lock,
 * since HttpTask is itself the XLock.
 */
#include "HttpTask.h"

#include <mutex>

HttpTask::HttpTask(int method, const std::string& url) : method_(method), url_(url) {}

const char* HttpTask::MethodName(int method)
{
    static const char* const names[] = {"GET", "POST", "PUT", "DELETE", "HEADER", "OPTION"};
    // The bounds check makes any value outside the six methods yield a fixed placeholder name
    // instead of reading past the table.
    if (method < 0 || method >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "UNKNONW";
    }
    return names[method];
}

std::string HttpTask::toString() const { return std::string("HttpTask ") + MethodName(method_) + " " + url_; }

void HttpTask::Cancel()
{
    std::lock_guard<XLock> guard(*this);
    cancelled_ = true;
}

bool HttpTask::IsCancelled()
{
    std::lock_guard<XLock> guard(*this);
    return cancelled_;
}

bool HttpTask::HeadersAreSafe() const
{
    // The explicit length 3 is needed so the set includes NUL; built from the literal alone, the
    // string would end before "\0".
    auto clean = [](const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; };
    for (const _tagHttpHeader& header : headers_) {
        if (header.name.empty() || !clean(header.name) || !clean(header.value) ||
            header.name.find(':') != std::string::npos) {
            return false;
        }
    }
    return true;
}

void HttpTask::SetResult(int httpStatus, std::string response)
{
    httpStatus_ = httpStatus;
    response_ = std::move(response);
}
