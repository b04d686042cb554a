/*
 * Parses and writes JSON with jsoncpp and reads typed members out of parsed objects. parseObject
 * applies the size cap first, then parse, then the object check. parse builds a new reader on each
 * call with comments dropped, duplicate keys accepted and nesting limited. Each getter returns
 * false without throwing when obj is not an object, the key is absent or the member has the wrong
 * type.
 */
#include "CheckedJson.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<Json::CharReader> NewReader()
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = false;
    // Deeper nesting makes the reader throw instead of recursing further, and parse turns that
    // into false.
    builder["stackLimit"] = 64;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

std::string Write(const Json::Value& value, const char* indentation)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

} // namespace

bool CheckedJson::parseObject(const std::string& text, Json::Value& out, std::string& error, size_t maxBytes)
{
    // The cap is checked before any parsing, so oversized text is never read; it defaults to 1
    // MiB.
    if (text.size() > maxBytes) {
        error = "message of " + std::to_string(text.size()) + " bytes is too long";
        return false;
    }
    if (!parse(text, out)) {
        error = "not JSON";
        return false;
    }
    if (!out.isObject()) {
        error = "not a JSON object";
        return false;
    }
    return true;
}

bool CheckedJson::parse(const std::string& text, Json::Value& out)
{
    std::string errors;
    try {
        return NewReader()->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

std::string CheckedJson::compact(const Json::Value& value) { return Write(value, ""); }

std::string CheckedJson::indented(const Json::Value& value) { return Write(value, "\t"); }

bool CheckedJson::getString(const Json::Value& obj, const char* key, std::string& out)
{
    if (!obj.isObject() || !obj.isMember(key) || !obj[key].isString()) {
        return false;
    }
    out = obj[key].asString();
    return true;
}

bool CheckedJson::valueText(const Json::Value& value, std::string& out)
{
    if (value.isString()) {
        out = value.asString();
        return true;
    }
    // isInt64 also accepts an integral real within range, so 3.0 gives "3", while true or 2.5 give
    // false.
    if (value.isInt64()) {
        out = std::to_string(value.asInt64());
        return true;
    }
    return false;
}

bool CheckedJson::getText(const Json::Value& obj, const char* key, std::string& out)
{
    if (!obj.isObject() || !obj.isMember(key)) {
        return false;
    }
    return valueText(obj[key], out);
}

bool CheckedJson::getInt(const Json::Value& obj, const char* key, long long& out)
{
    // As in valueText, 5.0 is read as 5 and booleans are refused.
    if (!obj.isObject() || !obj.isMember(key) || !obj[key].isInt64()) {
        return false;
    }
    out = obj[key].asInt64();
    return true;
}

bool CheckedJson::getBool(const Json::Value& obj, const char* key, bool& out)
{
    if (!obj.isObject() || !obj.isMember(key) || !obj[key].isBool()) {
        return false;
    }
    out = obj[key].asBool();
    return true;
}

bool CheckedJson::getNumber(const Json::Value& obj, const char* key, double& out)
{
    if (!obj.isObject() || !obj.isMember(key)) {
        return false;
    }
    const Json::Value& value = obj[key];
    if (value.isNumeric() && !value.isBool()) {
        out = value.asDouble();
        return std::isfinite(out);
    }
    if (!value.isString()) {
        return false;
    }
    const std::string text = value.asString();
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    // The whole string must be consumed: "12.5" passes, while "12.5 kW" fails. "1e400" sets
    // ERANGE, and "nan" parses but is not finite, so both fail.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed)) {
        return false;
    }
    out = parsed;
    return true;
}
