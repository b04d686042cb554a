/*
 * Reads and writes the room record at path_, a JSON array of {"roomid","name"} objects. loadroomid
 * fills a map keyed by room id, and saveroomid replaces the file whole through a temporary file
 * and a rename.
 */
#include "QZ_HwDevManager.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CheckedJson.h"
#include "LSC_Logger.h"

int QZ_HwDevManager::loadroomid(std::map<std::string, QZRoomId>& rooms) const
{
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        LSC_WARN("open dev info file:%s failed.\n", path_.c_str());
        return -1;
    }
    // The whole file is read before its size is checked against kMaxFileBytes.
    std::string text((std::istreambuf_iterator<char>(in.rdbuf())), std::istreambuf_iterator<char>());
    Json::Value list;
    if (text.size() > kMaxFileBytes || !CheckedJson::parse(text, list) || !list.isArray()) {
        LSC_WARN("Message format is wrong.\n");
        return -1;
    }
    // The caller's map is cleared only once the text parsed as an array, so a missing or broken
    // file leaves it untouched.
    rooms.clear();
    for (const Json::Value& entry : list) {
        QZRoomId room;
        // Entries whose id is empty or "-1" are skipped; a repeated id keeps the later entry.
        if (!CheckedJson::getText(entry, "roomid", room.roomid) || room.roomid.empty() || room.roomid == "-1") {
            LSC_WARN("room record without a room id skipped.\n");
            continue;
        }
        CheckedJson::getString(entry, "name", room.name);
        rooms[room.roomid] = room;
    }
    // A file that parses but holds no usable room also gives -1.
    return rooms.empty() ? -1 : 0;
}

int QZ_HwDevManager::saveroomid(const std::map<std::string, QZRoomId>& rooms) const
{
    Json::Value list(Json::arrayValue);
    for (const auto& entry : rooms) {
        Json::Value room(Json::objectValue);
        room["roomid"] = entry.second.roomid;
        room["name"] = entry.second.name;
        list.append(room);
    }
    std::error_code ec;
    // A failure to create the directory is ignored here; it shows up when the temporary file
    // cannot be written.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    // Written beside the record and renamed over it, so that a crash leaves
    // either the old record or the new one.
    const std::string temp = path_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << CheckedJson::indented(list) << '\n';
        if (!out.flush()) {
            LSC_WARN("write room file:%s failed.\n", temp.c_str());
            return -1;
        }
    }
    if (std::rename(temp.c_str(), path_.c_str()) != 0) {
        LSC_WARN("write room file:%s failed.\n", path_.c_str());
        return -1;
    }
    return 0;
}
