#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AsyncHttpPool.h"
#include "CapturedLog.h"
#include "FakeProductDevice.h"
#include "ProductEventRecorder.h"
#include "Property.h"
#include "SettingKeys.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"

namespace {

const char* const kPid = "1603bcc0b8a103e91603bcc0b8a16002";
const char* const kDeviceMac = "A1B2C3D4E5F7";
const char* const kToken = R"({"access_token":"token-1"})";

// Answers handed to the manager as the pool would hand them: the pool's
// worker never runs, so the task ids follow one another from the first.
class ProductResponses : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Install();
        CapturedLog::Clear();
        pool_.Stop();
        Property::GetInstance()->SetProperty(PropertyKey::kDownTemplate, 1);
        Property::GetInstance()->SetProperty(PropertyKey::kApiHost, "http://127.0.0.1:9");
        manager_ = std::make_unique<ZarniProductManager>(&pool_, [] { return int64_t{1700000000}; });
    }

    // The id of the login that a template query starts.
    uint16_t TemplateLogin()
    {
        uint16_t query = 0;
        manager_->QueryDeviceProductDatapoints(device_, query, true);
        return query;
    }

    void Answer(uint16_t task, const std::string& path, int status, const std::string& body)
    {
        manager_->OnResponse(task, "http://127.0.0.1:9" + path, nullptr, status, body);
    }

    AsyncHttpPool pool_;
    ProductEventRecorder events_;
    std::unique_ptr<ZarniProductManager> manager_;
    FakeProductDevice device_{kPid, kDeviceMac, "0123456789abcdef0123456789abcdef", 100002};
};

TEST_F(ProductResponses, AnswerOfNoTaskInFlightIsDropped)
{
    Answer(4242, "/v2/device_login", 200, kToken);
    EXPECT_TRUE(CapturedLog::AnyContains("ZarniProductManager::OnResponse PRODUCT ID unknown!"));
    EXPECT_EQ(0u, pool_.QueuedCount());
    EXPECT_TRUE(events_.All().empty());
}

// A template that comes back for another address than the product's own is
// not taken as the product's.
TEST_F(ProductResponses, TemplateForAnotherProductsAddressIsDropped)
{
    const uint16_t login = TemplateLogin();
    Answer(login, "/v2/device_login", 200, kToken);
    const uint16_t fetch = AsyncHttpPool::NextTaskId(login);
    Answer(fetch, "/v2/product/other/datapoints", 200, R"([{"index":1,"name":"On","type":1}])");
    EXPECT_TRUE(CapturedLog::AnyContains(std::string("not find pid:") + kPid));
    Json::Value kept;
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->GetDeviceDataPointTemplate(kPid, kept));
    EXPECT_TRUE(events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS).empty());
    EXPECT_EQ(0u, manager_->PendingCount());
}

struct ReportCase {
    const char* name;
    int login_status;
    // 0: the report itself is not answered (the login failed).
    int report_status;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class FailedReport : public ProductResponses, public ::testing::WithParamInterface<ReportCase> {};

// The device waits for the answer to its report: a failure at either step
// is an answer too, without a start date, and the gateway's own version is
// not taken as reported.
TEST_P(FailedReport, AnswersTheDeviceWithoutAStartDate)
{
    const ReportCase& c = GetParam();
    Json::Value report;
    report["msg_id"] = 21;
    report["current_version"] = 7;
    report["start_date"] = "2024-01-02";
    const uint16_t login = AsyncHttpPool::NextTaskId(TemplateLogin());
    ASSERT_EQ(0, manager_->ReportDeviceFirmware(device_, true, report));
    Answer(login, "/v2/device_login", c.login_status, c.login_status == 200 ? kToken : "{}");
    if (c.report_status) {
        Answer(AsyncHttpPool::NextTaskId(login), "/v2/upgrade/firmware/report/100002", c.report_status, "");
    }
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_REPORT, 1, 0));
    const ProductEventRecorder::Event event = events_.Of(ZARNI_EVENT_FIRMWARE_REPORT)[0];
    EXPECT_EQ(kDeviceMac, event.text1);
    EXPECT_EQ(21, event.number);
    EXPECT_FALSE(event.has3);
    EXPECT_EQ(1u, manager_->PendingCount()) << "only the template login is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedReport,
                         ::testing::Values(ReportCase{"LoginRefused", 401, 0}, ReportCase{"ReportRefused", 200, 500}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

} // namespace
