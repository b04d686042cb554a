#pragma once

#include <json/json.h>

#include <string>

#include "SceneRecords.h"

// Reads a scene object, as the platform delivers it and the store keeps it,
// into its record. Every member is type-checked before it is read, so a
// scene of the wrong shape is refused with a reason instead of throwing:
// texts may be strings, numbers or booleans (taken as their text), integers
// must be integers, "enable" a boolean, lists arrays and their elements
// objects. Missing optional members keep their defaults; elements of an
// unknown type are kept with their type only.
//
// Holds no state; safe from any thread.
class SceneJsonReader {
public:
    // true with the scene filled; false with the reason in error.
    static bool Read(const Json::Value& json, _XSceneStuction& scene, std::string& error);

    // The text form of a scalar ("" for null); false for objects and arrays.
    static bool TextOf(const Json::Value& value, std::string& out);
    // A value as the gateway link takes it: objects and arrays as their
    // compact JSON text, anything else as TextOf.
    static std::string AnyText(const Json::Value& value);

private:
    static bool ReadTrigger(const Json::Value& json, _XTriggersStuction& trigger, std::string& error);
    static bool ReadLimitCondition(const Json::Value& json, _XLimitConditionsListStuction& entry, std::string& error);
    static bool ReadAction(const Json::Value& json, _XActionsListStuction& action, std::string& error);
    static bool ReadTests(const Json::Value& list, std::vector<_XConditionStuction>& tests, std::string& error);
    static bool Member(const Json::Value& object, const char* name, std::string& out, std::string& error);
    static bool IntMember(const Json::Value& object, const char* name, int& out, std::string& error);
    static bool ObjectMember(const Json::Value& object, const char* name, const Json::Value*& out,
                             std::string& error);
};
