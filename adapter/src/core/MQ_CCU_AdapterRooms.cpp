#include "MQ_CCU_Adapter.h"

#include "CheckedJson.h"
#include "LSC_Logger.h"

// The adapter's own room on the hub: every device it adds is placed there.
// The room is created once the hub link works and again whenever a sync
// shows that someone deleted it; its id is kept in the room record file.

namespace {

constexpr int kRoomCreationDelayMs = 1000;

} // namespace

void MQ_CCU_Adapter::loadRoom()
{
    if (roomManager_.loadroomid(onlyroomid_) == 0) {
        roomId_ = onlyroomid_.begin()->first;
        roomState_ = RoomState::kKnown;
    } else {
        roomState_ = RoomState::kUnknown;
        LSC_WARN("no room of our own on the ccu yet.\n");
    }
}

void MQ_CCU_Adapter::scheduleRoomCreation()
{
    if (roomState_ != RoomState::kUnknown) {
        return;
    }
    LSC_INFO("creating the room of our own on the ccu.\n");
    roomState_ = RoomState::kScheduled;
    delayed_.schedule(kRoomCreationDelayMs, [this] {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        addCCuroom();
    });
}

void MQ_CCU_Adapter::forgetRoomRequest()
{
    if (roomState_ == RoomState::kRequested) {
        // The answer went with the link; ask again once it is back.
        roomState_ = RoomState::kUnknown;
    }
}

void MQ_CCU_Adapter::checkRooms(const Json::Value& rooms)
{
    if (!rooms.isArray()) {
        return;
    }
    if (roomState_ == RoomState::kKnown) {
        bool present = false;
        for (const Json::Value& room : rooms) {
            std::string id;
            present = present || (CheckedJson::getText(room, "id", id) && id == roomId_);
        }
        if (present) {
            return;
        }
        LSC_WARN("room:%s was deleted on the ccu, creating it again.\n", roomId_.c_str());
        roomState_ = RoomState::kUnknown;
    }
    if (roomState_ == RoomState::kUnknown) {
        roomState_ = RoomState::kScheduled;
        addCCuroom();
    }
}

void MQ_CCU_Adapter::addCCuroom()
{
    if (roomState_ != RoomState::kScheduled) {
        return;
    }
    Json::Value arg(Json::objectValue);
    arg["name"] = kRoomName;
    arg["room_icon"] = "a_0";
    arg["floor_id"] = "3";
    arg["room_pos"] = "10";
    roomState_ = sendDirect("ADD_ROOM", "*", arg, "RQ_Config") > 0 ? RoomState::kRequested : RoomState::kUnknown;
}

void MQ_CCU_Adapter::onRoomAdded(const Json::Value& arg, const std::string& status)
{
    if (roomState_ != RoomState::kRequested) {
        return;
    }
    std::string id;
    if (status != "success" || !CheckedJson::valueText(arg, id) || id.empty() || id == "-1") {
        LSC_WARN("ccu refused to add our room, status:%s.\n", status.c_str());
        roomState_ = RoomState::kUnknown;
        return;
    }
    onlyroomid_.clear();
    onlyroomid_[id] = QZRoomId{id, kRoomName};
    roomManager_.saveroomid(onlyroomid_);
    roomId_ = id;
    roomState_ = RoomState::kKnown;
    LSC_INFO("room of our own saved, id:%s.\n", id.c_str());
    for (auto& entry : hwSubDevs_) {
        placeInRoom(*entry.second);
    }
}

void MQ_CCU_Adapter::placeInRoom(HwSubDev& dev)
{
    // Until the room exists the channels stay unplaced; they are placed once
    // the hub has given the room its id.
    if (roomState_ == RoomState::kKnown) {
        deviceInfo_.addCCuDevicesToRoom(dev, roomId_, NodeId2gwId_);
    }
}
