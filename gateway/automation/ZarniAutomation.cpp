/*
 * Ties the category and trigger managers to one lock and routes app requests to them.
 * HandleModuleRequest picks the category or trigger handler by request type, reads the common head
 * and returns the answer under the request type plus one. Load and Stop bracket the managers'
 * lives. A departing device is removed from the triggers and from the store together, under the
 * lock.
 */
#include "ZarniAutomation.h"

#include "AutomationResponse.h"
#include "ModuleDatabase.h"
#include "XLog.h"

ZarniAutomation::ZarniAutomation(ModuleDatabase* store, IAutomationHost* host, AutomationClock clock)
    : store_(store), host_(host), categories_(store, clock), triggers_(lock_, store, host, clock)
{
}

ZarniAutomation::~ZarniAutomation() { Stop(); }

int ZarniAutomation::Load()
{
    // The trigger thread starts before either load. The trigger manager was built with lock_ and
    // is loaded here without it held.
    triggers_.Start();
    int category_result;
    {
        std::lock_guard<std::mutex> guard(lock_);
        category_result = categories_.LoadCategoriesFromDatabase();
    }
    int trigger_result = triggers_.LoadTriggersFromDatabase();
    // A category failure wins. Categories 5 and triggers 0 give 5; categories 0 and triggers 7
    // give 7.
    return category_result != 0 ? category_result : trigger_result;
}

void ZarniAutomation::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        categories_.ClearCategories();
    }
    triggers_.Stop();
}

bool ZarniAutomation::HandleModuleRequest(int type, const unsigned char* body, int length, XByteBuf& response,
                                          int& response_type)
{
    const char* category_name = CategoryRequests::NameOf(type);
    const char* trigger_name = TriggerRequests::NameOf(type);
    if (!category_name && !trigger_name) {
        return false;
    }
    XLOG_DEBUG("ZarniGatewayCore recv module payload %s", category_name ? category_name : trigger_name);
    // A null body, or a length of zero or less, is read as an empty buffer.
    XByteBuf in(body && length > 0 ? length : 0, body, nullptr);
    in.Rewind();
    AutomationResponse answer(in);
    if (!answer.HeadRead()) {
        answer.Result(AutomationResponse::kRejected);
    } else if (category_name) {
        category_requests_.Handle(type, in, answer);
    } else {
        trigger_requests_.Handle(type, in, answer);
    }
    response = std::move(answer.Out());
    // The answer type is the request's plus one, so request 83 is answered as 84.
    response_type = type + 1;
    return true;
}

bool ZarniAutomation::IsSubDeviceBelongToCategory(unsigned category_id, const std::string& product_id,
                                                  const std::string& mac)
{
    return store_ && store_->IsSubDeviceBelongToCategory(product_id, mac, category_id);
}

void ZarniAutomation::OnDeviceLeaving(const std::string& product_id, const std::string& mac)
{
    std::lock_guard<std::mutex> guard(lock_);
    triggers_.TriggersDeviceDel(product_id, mac);
    if (store_) {
        store_->RemoveSubDeviceFromAllCategories(product_id, mac);
    }
}
