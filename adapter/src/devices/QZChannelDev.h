#pragma once

#include <json/json.h>

#include <string>

// One controllable channel of a hub device; the kinds below add what their
// status holds.
class QZChannelDev {
public:
    virtual ~QZChannelDev() = default;

    // Reads the hub's status of the node; a null status gives the kind's
    // defaults. Members that are missing, mistyped or outside their mapping
    // leave their field as it was, so a partial status updates what it names.
    virtual void applyStatus(const Json::Value& status) = 0;
    // The kind's own fields, for the log.
    virtual Json::Value describe() const = 0;
    // The channel's state as the platform sees it: field name -> boolean or
    // integer, only the fields that have been read.
    virtual Json::Value fields() const = 0;
    // A hub event for this node: its arg is read as a status unless the
    // opcode carries no state of this kind. True when the event is news in
    // itself (a key pressed), to be reported even if no field changed.
    virtual bool applyEvent(const std::string& opcode, const Json::Value& arg);

    std::string operateid;
    std::string nodeid;
    std::string channel;
    std::string devroomid = "-1"; // "-1": not yet placed in a room on the hub
    std::string devname;

protected:
    // A field kept as decimal text, as a JSON integer; false when the text
    // is empty or no integer.
    static bool integerField(const std::string& text, Json::Value& fields, const char* name);
};
