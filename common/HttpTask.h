#pragma once

#include <string>
#include <vector>

#include "XLock.h"

enum eHttpMethod {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST = 1,
    HTTP_METHOD_PUT = 2,
    HTTP_METHOD_DELETE = 3,
    HTTP_METHOD_HEADER = 4,
    HTTP_METHOD_OPTION = 5,
};

struct _tagHttpHeader {
    std::string name;
    std::string value;
};

// One HTTP request and, once run, its answer. The lock guards the cancel
// mark, which any thread may set while the task waits in the queue.
class HttpTask : public XLock {
public:
    HttpTask(int method, const std::string& url);
    virtual ~HttpTask() = default;

    virtual void OnExecute() {}
    virtual void OnExecuteComplete() {}
    virtual void OnCancelSuc() {}
    virtual std::string toString() const;

    static const char* MethodName(int method);

    void SetRequestBody(const std::string& body) { requestBody_ = body; }
    void AddHeader(const std::string& name, const std::string& value) { headers_.push_back({name, value}); }
    void Cancel();
    bool IsCancelled();
    // A name or value holding a line break or NUL would let outside text
    // (a token from an answer, say) add header lines of its own.
    bool HeadersAreSafe() const;

    void SetResult(int httpStatus, std::string response);

    int method() const { return method_; }
    const std::string& url() const { return url_; }
    const std::vector<_tagHttpHeader>& headers() const { return headers_; }
    const std::string& requestBody() const { return requestBody_; }
    const std::string& response() const { return response_; }
    int httpStatus() const { return httpStatus_; }

private:
    int method_;
    std::string url_;
    std::vector<_tagHttpHeader> headers_;
    std::string requestBody_;
    std::string response_;
    int httpStatus_ = 0;
    bool cancelled_ = false;
};
