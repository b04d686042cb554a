/*
 * Checks that QZ_HwDevManager writes a room map to its JSON file, an array of records keyed by
 * "roomid", and reads it back, and which file contents count as no room.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CheckedJson.h"
#include "QZ_HwDevManager.h"
#include "TempDir.h"

namespace {

TEST(RoomFile, SavedRoomIsLoadedBack)
{
    TempDir dir;
    QZ_HwDevManager manager(dir.File("config/rq_hwroomid.json"));
    std::map<std::string, QZRoomId> rooms;
    // Before any save the file does not exist, and loading reports -1.
    EXPECT_EQ(-1, manager.loadroomid(rooms));
    rooms["12"] = QZRoomId{"12", "Lunet特定房间不可删"};
    ASSERT_EQ(0, manager.saveroomid(rooms));

    std::map<std::string, QZRoomId> loaded;
    ASSERT_EQ(0, manager.loadroomid(loaded));
    ASSERT_EQ(1u, loaded.size());
    EXPECT_EQ("Lunet特定房间不可删", loaded["12"].name);
    Json::Value file;
    ASSERT_TRUE(CheckedJson::parse(TempDir::ReadFile(dir.File("config/rq_hwroomid.json")), file));
    EXPECT_EQ("12", file[0]["roomid"].asString());
}

TEST(RoomFile, UnusableRecordsCountAsNoRoom)
{
    TempDir dir;
    std::map<std::string, QZRoomId> rooms;
    // Empty text, an object, an empty array, a record without "roomid", and roomid "-1" each give
    // -1.
    for (const char* text : {"", "{}", "[]", R"([{"name":"x"}])", R"([{"roomid":"-1"}])"}) {
        TempDir::WriteFile(dir.File("r.json"), text);
        EXPECT_EQ(-1, QZ_HwDevManager(dir.File("r.json")).loadroomid(rooms)) << text;
    }
    // A numeric roomid is accepted and becomes the string key "5".
    TempDir::WriteFile(dir.File("r.json"), R"([{"roomid":5,"name":"x"}])");
    EXPECT_EQ(0, QZ_HwDevManager(dir.File("r.json")).loadroomid(rooms));
    EXPECT_EQ(1u, rooms.count("5"));
}

} // namespace
