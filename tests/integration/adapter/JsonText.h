/*
 * Two helpers for JSON text: ParseJson turns text into a value and gives a null value when parsing
 * fails, with the error text dropped. CompactJson writes a value on one line, with UTF-8
 * characters left unescaped.
 */
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

inline Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value();
    }
    return value;
}

inline std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}
