/*
 * Wraps jsoncpp with one fixed set of reader and writer options, so every caller parses and prints
 * JSON the same way. ParseObject builds on Parse, and Line builds on Compact.
 */
#include "JsonText.h"

#include <exception>
#include <memory>

bool JsonText::Parse(const std::string& text, Json::Value& out)
{
    // out is cleared before parsing, and parsed is moved into it only on success, so every false
    // return leaves out null.
    out = Json::Value();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kMaxDepth;
    // Trailing text other than blanks fails the parse, so "{}x" is rejected instead of yielding
    // the object.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    // The reader throws, rather than fails, on nesting beyond the limit.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

bool JsonText::ParseObject(const std::string& text, Json::Value& out)
{
    return Parse(text, out) && out.isObject();
}

std::string JsonText::Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string JsonText::Line(const Json::Value& value) { return Compact(value) + "\n"; }
