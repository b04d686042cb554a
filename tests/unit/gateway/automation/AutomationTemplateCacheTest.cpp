/*
 * Drives the automation module with trigger and category bodies that name thousands of unknown
 * product ids. It then checks that the process's product catalogue stops growing at
 * kMaxMissingTemplates entries without a template, plus the one real product, whose template is
 * still served. SetUp points the database path property at a temporary directory, creates the
 * module and product tables, opens the module store, loads the automation and stores a
 * one-datapoint template for REAL. TearDown frees the catalogue and restores the saved path. Ask
 * wraps each body in a request and returns the answer's result byte.
 */
#include <string>

#include <gtest/gtest.h>

#include "AutomationPayloadType.h"
#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "JsonText.h"
#include "ModuleDatabase.h"
#include "Property.h"
#include "RecordingAutomationHost.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "XDataPoint.h"
#include "ZarniAutomation.h"
#include "ZarniProductManager.h"

namespace {

// The catalogue's HTTP pool logs as it stops at exit: the captured log must
// be made before it, whichever test of the program runs first, so that it
// is gone after it.
const bool g_log_made_first = (CapturedLog::Clear(), true);

// Trigger and category bodies name products by their ids; reading their
// datapoints asks the product catalogue (the process's one) for each
// product's template.
class AutomationTemplateCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        // The old path is saved so TearDown can put it back for the tests that run after this one.
        Property::GetInstance()->GetProperty(PropertyKey::kDbPath, saved_db_path_, "");
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, dir_.path());
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kProduct, dir_.path()));
        ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
        ASSERT_EQ(0, automation_.Load());
        // The catalogue is one per process; TearDown frees it so the next test fetches a fresh
        // instance rather than one holding this test's entries.
        catalogue_ = ZarniProductManager::GetInstance();
        ASSERT_TRUE(catalogue_->GetDB());
        ASSERT_TRUE(JsonText::Parse(R"([{"index":1,"type":1,"name":"switch"}])", template_));
        ASSERT_EQ(0, catalogue_->SetProductDatapointByPID("REAL", template_));
    }

    void TearDown() override
    {
        ZarniProductManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, saved_db_path_);
    }

    // The answer's result byte.
    int Ask(int type, const XByteBuf& body)
    {
        XByteBuf request;
        // The body follows a four-byte and a two-byte field. The result byte sits at offset 6 of
        // the answer, and an answer of six bytes or fewer yields -1, so any assertion for 0 fails.
        request.WriteUInt32(7);
        request.WriteInt16(9);
        request.WriteXBytes(body);
        XByteBuf answer;
        int answer_type = 0;
        EXPECT_TRUE(
            automation_.HandleModuleRequest(type, request.BufferPtr(), request.BufferLen(), answer, answer_type));
        return answer.BufferLen() > 6 ? answer.BufferPtr()[6] : -1;
    }

    static void WriteEntry(XByteBuf& out)
    {
        // Every product gets the same single datapoint, serialized straight into the caller's
        // buffer.
        XDataPoint point(1, uint8_t{1}, true);
        point.WriteDPValueV2(out);
    }

    // A trigger of datapoint actions, one for each product.
    static XByteBuf TriggerAdd(const std::string& name, int first, int count)
    {
        XByteBuf body;
        // The layout is a leading byte, the name, a two-byte and a one-byte field, then the action
        // count as one byte. The cast keeps only the low byte, so count must stay at or below 255;
        // 250 fits.
        body.WriteByte(1);
        body.WriteUTF(name);
        body.WriteInt16(0);
        body.WriteByte(0);
        body.WriteByte(static_cast<uint8_t>(count));
        for (int i = first; i < first + count; ++i) {
            XByteBuf action;
            action.WriteByte(1);
            action.WriteByte(0xA1);
            action.WriteUTFOneByteLen("MADE-UP-" + std::to_string(i));
            WriteEntry(action);
            // Each action is framed by a one-byte tag and its 16-bit length, so the receiver can
            // step over it whole.
            body.WriteByte(1);
            body.WriteInt16(static_cast<int16_t>(action.BufferLen()));
            body.WriteXBytes(action);
        }
        return body;
    }

    // A category datapoint set for each product.
    static XByteBuf CategorySet(int first, int count)
    {
        XByteBuf body;
        body.WriteUInt32(40);
        body.WriteByte(static_cast<uint8_t>(count));
        for (int i = first; i < first + count; ++i) {
            const std::string id = "MADE-UP-" + std::to_string(i);
            XByteBuf entry;
            WriteEntry(entry);
            // The entry length counts the id's one-byte length prefix, the id, the 16-bit
            // datapoint length and the datapoint bytes. For MADE-UP-250 that is 1 + 11 + 2 + the
            // datapoint's size.
            body.WriteInt16(static_cast<int16_t>(1 + id.size() + 2 + entry.BufferLen()));
            body.WriteUTFOneByteLen(id);
            body.WriteInt16(static_cast<int16_t>(entry.BufferLen()));
            body.WriteXBytes(entry);
        }
        return body;
    }

    std::string saved_db_path_;
    TempDir dir_;
    ModuleDatabase store_;
    RecordingAutomationHost host_;
    ZarniAutomation automation_{&store_, &host_};
    ZarniProductManager* catalogue_ = nullptr;
    Json::Value template_;
};

TEST_F(AutomationTemplateCacheTest, MadeUpProductIdsLeaveTheCatalogueBoundedAndRealProductsServed)
{
    // Category 40, the id each CategorySet body begins with, gets one member of product REAL.
    host_.members[40] = {{"A1", "REAL"}};
    const int kPerBody = 250;
    // Eight rounds of two 250-id bodies name 4000 distinct made-up ids. Round r's trigger uses
    // 500r to 500r+249 and its category set uses 500r+250 to 500r+499, so no id repeats.
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(
            0, Ask(E_GW_PAYLOAD_TRIGGER_ADD, TriggerAdd("t" + std::to_string(round), 2 * round * kPerBody, kPerBody)));
        ASSERT_EQ(0,
                  Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET, CategorySet((2 * round + 1) * kPerBody, kPerBody)));
    }
    // Only REAL holds a template, so the count is the bound on template-less entries plus one.
    EXPECT_EQ(ZarniProductManager::kMaxMissingTemplates + 1, catalogue_->TemplateCount());
    Json::Value served;
    ASSERT_EQ(0, catalogue_->GetDeviceDataPointTemplate("REAL", served));
    EXPECT_EQ(template_, served);

    // A product remembered without a template that gets one leaves room for
    // another without.
    ASSERT_EQ(0, catalogue_->SetProductDatapointByPID("MADE-UP-0", template_));
    ASSERT_EQ(0, catalogue_->GetDeviceDataPointTemplate("MADE-UP-0", served));
    // ANOTHER has no template: the lookup fails, yet it is remembered, taking the count to the
    // bound plus two.
    EXPECT_NE(0, catalogue_->GetDeviceDataPointTemplate("ANOTHER", served));
    EXPECT_EQ(ZarniProductManager::kMaxMissingTemplates + 2, catalogue_->TemplateCount());
    // With the template-less entries at their bound again, ONE-MORE fails without adding an entry.
    EXPECT_NE(0, catalogue_->GetDeviceDataPointTemplate("ONE-MORE", served));
    EXPECT_EQ(ZarniProductManager::kMaxMissingTemplates + 2, catalogue_->TemplateCount());
}

} // namespace
