/*
 * Queues request texts from any thread and sends them to the hub from a single worker. put copies
 * a text into an ACE message block on the task's queue. svc takes the blocks in order, and handle
 * parses each one, holds back a send that would follow the previous one too closely, and passes
 * the fields to the Sender. stop deactivates the queue, which ends svc and makes waiting puts
 * fail.
 */
#include "QZ_IotHandler.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_sys_time.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <thread>

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "QN_ToolKit.h"

namespace {

// Message blocks are freed with release(), not delete, on every path out of put and svc.
struct BlockRelease {
    void operator()(ACE_Message_Block* block) const { block->release(); }
};
using BlockPtr = std::unique_ptr<ACE_Message_Block, BlockRelease>;

} // namespace

QZ_IotHandler::QZ_IotHandler(Sender sender) : sender_(std::move(sender))
{
    // The queue holds up to kWaterMark bytes of text, each request counting its length plus its
    // terminating NUL; a put beyond that waits.
    msg_queue()->high_water_mark(kWaterMark);
    msg_queue()->low_water_mark(kWaterMark);
}

QZ_IotHandler::~QZ_IotHandler() { stop(); }

int QZ_IotHandler::start()
{
    // exchange lets only one start through; a failed activate clears the flag so that start may be
    // retried.
    if (started_.exchange(true)) {
        return -1;
    }
    if (activate(THR_NEW_LWP | THR_JOINABLE, 1) != 0) {
        started_ = false;
        return -1;
    }
    return 0;
}

void QZ_IotHandler::stop()
{
    msg_queue()->deactivate();
    if (started_.exchange(false)) {
        wait();
    }
}

int QZ_IotHandler::put(const std::string& text, int timeoutMs)
{
    BlockPtr block(new ACE_Message_Block(text.size() + 1));
    block->copy(text.c_str(), text.size() + 1);
    ACE_Time_Value_T<ACE_Monotonic_Time_Policy> deadline = gettimeofday();
    deadline += ACE_Time_Value(0, static_cast<suseconds_t>(timeoutMs) * 1000);
    // On a timeout or a deactivated queue the block is still ours and BlockPtr frees it; on
    // success the unique_ptr's release hands it to the queue.
    if (putq(block.get(), &deadline) == -1) {
        return -1;
    }
    block.release();
    return 0;
}

int QZ_IotHandler::svc()
{
    pthread_setname_np(pthread_self(), "tvm-hubqueue");
    for (;;) {
        ACE_Message_Block* raw = nullptr;
        if (getq(raw) == -1) {
            return 0;
        }
        BlockPtr block(raw);
        LSC_INFO("QZ_IotHandler rec a msg.\n");
        // The trailing NUL added in put is dropped; a zero-length block yields empty text.
        handle(std::string(block->rd_ptr(), block->length() > 0 ? block->length() - 1 : 0));
    }
}

void QZ_IotHandler::handle(const std::string& text)
{
    Json::Value request;
    std::string error;
    std::string opcode;
    std::string nodeid;
    std::string requester;
    if (!CheckedJson::parseObject(text, request, error) || !CheckedJson::getString(request, "opcode", opcode) ||
        !CheckedJson::getString(request, "nodeid", nodeid) ||
        !CheckedJson::getString(request, "requester", requester) || !request.isMember("arg")) {
        LSC_WARN("Parse json error. json is:%s\n", text.c_str());
        return;
    }
    // A send within 101 ms of the last one waits a fixed 200 ms: with the last send at 1000 and
    // now at 1050, it sleeps until about 1250. Zero means nothing has been sent yet.
    if (lastCcuReqTime_ != 0 && QN_ToolKit::NowMs() - lastCcuReqTime_ < kMinGapMs) {
        LSC_WARN("send req to ccu too fast,wait 100ms.\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(kBackOffMs));
    }
    if (sender_(nodeid, opcode, request["arg"], requester) < 0) {
        LSC_WARN("send req:%s to ccu node:%s failed.\n", opcode.c_str(), nodeid.c_str());
    }
    // Stamped after every attempt, failed or not, so the gap runs from the end of the previous
    // send.
    lastCcuReqTime_ = QN_ToolKit::NowMs();
}
