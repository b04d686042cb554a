#pragma once

// Helpers of ZarniProductManager that its parts share: a request's step
// travels in the HTTP task's context pointer.

#include <json/json.h>

#include <cstdint>
#include <string>

namespace ZarniProductManagerInternal {

inline void* StepContext(int step) { return reinterpret_cast<void*>(static_cast<intptr_t>(step)); }

inline int StepOf(void* context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

inline std::string TextMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isString() ? member.asString() : std::string();
}

}  // namespace ZarniProductManagerInternal
