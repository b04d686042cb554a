#pragma once

#include <json/json.h>

// Shared by the source files of MQ_CCU_Adapter, and by nothing else.
namespace mq_ccu_adapter_internal {

inline const Json::Value kEmptyArray(Json::arrayValue);

inline const Json::Value& ArrayOrEmpty(const Json::Value& value) { return value.isArray() ? value : kEmptyArray; }

// obj[key] of a const value that may not be an object at all.
inline const Json::Value& Member(const Json::Value& obj, const char* key)
{
    return obj.isObject() && obj.isMember(key) ? obj[key] : kEmptyArray;
}

} // namespace mq_ccu_adapter_internal
