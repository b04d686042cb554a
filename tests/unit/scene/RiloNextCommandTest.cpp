/*
 * Runs RiloNextCommand on cron texts and on a stored scene, then compares the firing times it
 * prints and its exit code. RunNext captures the output through a memory stream. All times are
 * read in Berlin local time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "JsonText.h"
#include "LocalClock.h"
#include "RiloNextCommand.h"
#include "TempDir.h"
#include "XGatewaySceneCtrl.h"
#include "ZarniProductManager.h"

namespace {

std::string RunNext(const std::string& what, int count, const std::string& db_file, time_t from, int* code)
{
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream sets buffer and size only when the stream is flushed or closed, so fclose
    // must come before the string is built. After that, the buffer belongs to the caller to free.
    FILE* out = open_memstream(&buffer, &size);
    *code = RiloNextCommand::Run(what, count, db_file, from, out);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(RiloNext, CronTextsInEveryFormWithTheirOffsets)
{
    LocalClock::UseBerlin();
    struct Case {
        const char* what;
        int count;
        const char* printed;
        int code;
    };
    // The start is 01:45 on the night summer time ends, so 02:00 and 02:30 occur once at +0200 and
    // again at +0100. A six-field text with "?" counts seconds first. February 30 never fires but
    // still exits 0, while a four-field text exits 2.
    const Case cases[] = {
        {"*/30 * * * *", 4,
         "2025-10-26 02:00:00 +0200\n2025-10-26 02:30:00 +0200\n2025-10-26 02:00:00 +0100\n"
         "2025-10-26 02:30:00 +0100\n",
         0},
        {"0 30 2 * * ?", 2, "2025-10-26 02:30:00 +0200\n2025-10-27 02:30:00 +0100\n", 0},
        {"@monthly", 1, "2025-11-01 00:00:00 +0100\n", 0},
        {"0 0 30 2 *", 3, "no firing within 29 years\n", 0},
        {"0 8 * *", 1, "0 8 * *: neither a cron text nor a stored scene with a timer\n", 2},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(RunNext(c.what, c.count, "/nonexistent/rilo.db", LocalClock::At(2025, 10, 26, 1, 45), &code),
                  c.printed)
            << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST(RiloNext, StoredSceneMergesItsTimers)
{
    LocalClock::UseBerlin();
    TempDir dir;
    std::string file = dir.File("rilo.db");
    ASSERT_EQ(ZarniProductManager::InitDBAndTables(file), 0);
    {
        XGatewaySceneCtrl ctrl;
        ZarniProductManager store(file, nullptr, &ctrl);
        Json::Value scene;
        // The id holds a quote, and the two timers share 08:00, which is printed only once. The
        // tml trigger adds no times.
        ASSERT_TRUE(JsonText::Parse(R"({"id":"s'1","name":"n","triggers":[)"
                                    R"({"type":"timer","parms":{"cron":"0 0 8 * * ?"}},)"
                                    R"({"type":"timer","parms":{"cron":"0 0 8,20 * * ?"}},)"
                                    R"({"type":"tml","thing_id":"1"}]})",
                                    scene));
        uint32_t written = 0;
        ASSERT_EQ(store.SaveProductSceneToDB("s'1", scene, written), 0);
    }
    int code = -1;
    EXPECT_EQ(RunNext("s'1", 3, file, LocalClock::At(2025, 6, 2, 7, 0), &code),
              "2025-06-02 08:00:00 +0200\n2025-06-02 20:00:00 +0200\n2025-06-03 08:00:00 +0200\n");
    EXPECT_EQ(code, 0);
}

}  // namespace
