/*
 * Turns a scene's JSON into its record by walking it top-down. Read checks the required members,
 * then hands each trigger, limit condition and action to its own reader, which uses the Member
 * helpers and ReadTests. Every lookup goes through Get, which yields a shared null for missing
 * members or non-objects. So absent parts read as empty text, keep integer defaults or produce no
 * elements, instead of throwing. The first failure stops the walk and leaves its reason in error.
 */
#include "SceneJsonReader.h"

#include <cstring>

#include "JsonText.h"
#include "XLog.h"

namespace {

// Returned by reference from every lookup, so a missing member never dangles and reads as an empty
// value wherever it is used.
const Json::Value kNull;

// A member of an object, or null when the value is no object.
const Json::Value& Get(const Json::Value& object, const char* name)
{
    if (!object.isObject()) {
        return kNull;
    }
    // find looks the name up on a const value without adding a member.
    const Json::Value* found = object.find(name, name + strlen(name));
    return found ? *found : kNull;
}

}  // namespace

bool SceneJsonReader::TextOf(const Json::Value& value, std::string& out)
{
    switch (value.type()) {
    // Null counts as empty text, so a missing member reads as "" without error.
    case Json::nullValue: out.clear(); return true;
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue: out = value.asString(); return true;
    default: return false;
    }
}

std::string SceneJsonReader::AnyText(const Json::Value& value)
{
    std::string text;
    if (TextOf(value, text)) {
        return text;
    }
    // Objects and arrays, which TextOf refuses, are kept as JSON text instead of being dropped.
    return JsonText::Compact(value);
}

bool SceneJsonReader::Member(const Json::Value& object, const char* name, std::string& out, std::string& error)
{
    // A missing member succeeds with out cleared; only objects and arrays are refused, and the
    // error names the member.
    if (!TextOf(Get(object, name), out)) {
        error = std::string("\"") + name + "\" is not a text";
        return false;
    }
    return true;
}

bool SceneJsonReader::IntMember(const Json::Value& object, const char* name, int& out, std::string& error)
{
    const Json::Value& value = Get(object, name);
    // A missing or null integer leaves out untouched, so the record's default stays (thing_state
    // 1, status -1). A string such as "1" is refused.
    if (value.isNull()) {
        return true;
    }
    if (!value.isInt()) {
        error = std::string("\"") + name + "\" is not an integer";
        return false;
    }
    out = value.asInt();
    return true;
}

bool SceneJsonReader::ObjectMember(const Json::Value& object, const char* name, const Json::Value*& out,
                                   std::string& error)
{
    const Json::Value& value = Get(object, name);
    if (!value.isNull() && !value.isObject()) {
        error = std::string("\"") + name + "\" is not an object";
        return false;
    }
    // out points into the object or at the shared null, so callers may read *out directly. A
    // missing "parms" gives an empty cron rather than an error.
    out = &value;
    return true;
}

bool SceneJsonReader::ReadTests(const Json::Value& list, std::vector<_XConditionStuction>& tests, std::string& error)
{
    // No list means no tests. Tests are appended, so on a bad element the ones read before it
    // remain.
    if (list.isNull()) {
        return true;
    }
    if (!list.isArray()) {
        error = "\"condition\" is not an array";
        return false;
    }
    for (const Json::Value& element : list) {
        _XConditionStuction test;
        if (!element.isObject()) {
            error = "an attribute test is not an object";
            return false;
        }
        if (!Member(element, "field", test.field, error) || !Member(element, "compare_value", test.compare_value, error) ||
            !Member(element, "compare_type", test.compare_type, error)) {
            return false;
        }
        tests.push_back(test);
    }
    return true;
}

bool SceneJsonReader::ReadTrigger(const Json::Value& json, _XTriggersStuction& trigger, std::string& error)
{
    if (!json.isObject()) {
        error = "a trigger is not an object";
        return false;
    }
    if (!Member(json, "type", trigger.type, error)) {
        return false;
    }
    XLOG_DEBUG("trigger.type: %s", trigger.type.c_str());
    if (trigger.type == "tml") {
        const Json::Value* extra = nullptr;
        // Members are read in order, and the chain stops at the first bad one, whose reason stays
        // in error. A missing "extra" reads as null, so it yields no extra tests.
        return Member(json, "xnms", trigger.xnms, error) && Member(json, "product_id", trigger.product_id, error) &&
               Member(json, "thing_id", trigger.thing_id, error) && Member(json, "event", trigger.event, error) &&
               IntMember(json, "thing_state", trigger.thing_state, error) &&
               ObjectMember(json, "extra", extra, error) &&
               ReadTests(Get(*extra, "condition"), trigger.extra_conditions, error);
    }
    if (trigger.type == "timer") {
        const Json::Value* parms = nullptr;
        if (!ObjectMember(json, "parms", parms, error) || !Member(*parms, "cron", trigger.cron, error)) {
            return false;
        }
        XLOG_DEBUG("parms_cron: %s", trigger.cron.c_str());
        return true;
    }
    // Only a warning is logged and true is returned, so one unfamiliar trigger does not refuse the
    // whole scene.
    XLOG_WARN("json error: invalid");
    return true;
}

bool SceneJsonReader::ReadLimitCondition(const Json::Value& json, _XLimitConditionsListStuction& entry,
                                         std::string& error)
{
    if (!json.isObject()) {
        error = "a condition is not an object";
        return false;
    }
    if (!Member(json, "type", entry.type, error)) {
        return false;
    }
    if (entry.type == "tml_attribute") {
        return Member(json, "xnms", entry.xnms, error) && Member(json, "product_id", entry.product_id, error) &&
               Member(json, "thing_id", entry.thing_id, error) &&
               IntMember(json, "thing_state", entry.thing_state, error) &&
               ReadTests(Get(json, "condition"), entry.conditions, error);
    }
    if (entry.type == "time_range") {
        const Json::Value* params = nullptr;
        // A missing "params" reads as null, so both clocks and the week come out empty.
        return ObjectMember(json, "params", params, error) &&
               Member(*params, "clock_begin", entry.clock_begin, error) &&
               Member(*params, "clock_end", entry.clock_end, error) && Member(*params, "week", entry.week, error);
    }
    XLOG_WARN("json error: invalid");
    return true;
}

bool SceneJsonReader::ReadAction(const Json::Value& json, _XActionsListStuction& action, std::string& error)
{
    if (!json.isObject()) {
        error = "an action is not an object";
        return false;
    }
    if (!Member(json, "type", action.type, error)) {
        return false;
    }
    if (action.type == "invoke_service") {
        const Json::Value* input = nullptr;
        if (!Member(json, "xnms", action.xnms, error) || !Member(json, "product_id", action.product_id, error) ||
            !Member(json, "thing_id", action.thing_id, error) || !Member(json, "service", action.service, error) ||
            !IntMember(json, "thing_state", action.thing_state, error) ||
            !ObjectMember(json, "input", input, error)) {
            return false;
        }
        // Empty names are skipped. Each value is stored through AnyText, so nested objects survive
        // as JSON text; a missing input leaves the map empty.
        for (const std::string& name : input->getMemberNames()) {
            if (!name.empty()) {
                action.input[name] = AnyText((*input)[name]);
            }
        }
        return true;
    }
    if (action.type == "scene" || action.type == "scene_enable") {
        if (!Member(json, "scene_id", action.scene_id, error)) {
            return false;
        }
        if (action.type == "scene") {
            return true;
        }
        const Json::Value& enable = Get(json, "enable");
        // Only a JSON boolean is taken; "true" as a string, or 1, is refused.
        if (!enable.isBool()) {
            error = "\"enable\" is not a boolean";
            return false;
        }
        action.enable = enable.asBool();
        return true;
    }
    XLOG_WARN("json error: invalid");
    return true;
}

bool SceneJsonReader::Read(const Json::Value& json, _XSceneStuction& scene, std::string& error)
{
    // name, id and triggers must be present. A triggers value that is present but not an array
    // only logs a warning below.
    if (!json.isObject() || Get(json, "name").isNull() || Get(json, "id").isNull() ||
        Get(json, "triggers").isNull()) {
        error = "json data error";
        return false;
    }
    if (!Member(json, "name", scene.name, error) || !Member(json, "id", scene.id, error) ||
        !IntMember(json, "status", scene.status, error)) {
        return false;
    }
    // The id must read as non-empty text; a numeric id such as 7 becomes "7".
    if (scene.id.empty()) {
        error = "empty scene id";
        return false;
    }
    std::string mode;
    if (!Member(json, "exec_mode", mode, error)) {
        return false;
    }
    // A missing or empty exec_mode keeps the record's default "cloud".
    if (!mode.empty()) {
        scene.exec_mode = mode;
    }
    XLOG_INFO("Read scene from json, name: %s id: %s status: %d\n", scene.name.c_str(), scene.id.c_str(),
              scene.status);
    const Json::Value& triggers = Get(json, "triggers");
    if (!triggers.isArray()) {
        XLOG_WARN("triggers no found");
    }
    // Iterating the shared null yields no elements, so a non-array list is simply skipped. Each
    // element is added before it is read, so on failure the record keeps the partly read one.
    for (const Json::Value& element : triggers.isArray() ? triggers : kNull) {
        scene.triggers.emplace_back();
        if (!ReadTrigger(element, scene.triggers.back(), error)) {
            return false;
        }
    }
    const Json::Value& conditions = Get(json, "conditions");
    if (!conditions.isObject()) {
        XLOG_WARN("conditions no found");
    } else if (!Member(conditions, "type", scene.conditions_type, error)) {
        return false;
    }
    // Get on a non-object gives null, so without a conditions object there are no limit conditions
    // either.
    const Json::Value& limit_list = Get(conditions, "list");
    for (const Json::Value& element : limit_list.isArray() ? limit_list : kNull) {
        scene.limit_conditions.emplace_back();
        if (!ReadLimitCondition(element, scene.limit_conditions.back(), error)) {
            return false;
        }
    }
    const Json::Value& actions = Get(json, "actions");
    if (!actions.isObject()) {
        XLOG_WARN("actions no found");
    } else if (!Member(actions, "exec", scene.actions_exec, error)) {
        return false;
    }
    const Json::Value& action_list = Get(actions, "list");
    for (const Json::Value& element : action_list.isArray() ? action_list : kNull) {
        scene.actions.emplace_back();
        if (!ReadAction(element, scene.actions.back(), error)) {
            return false;
        }
    }
    return true;
}
