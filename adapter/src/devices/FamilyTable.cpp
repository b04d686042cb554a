/*
 * Builds a validated model of an embedded JSON table of products, each a list of datapoints with
 * an optional control, once per process, and converts values across it. parse checks the whole
 * text and fails at the first bad entry, leaving its output unchanged; instance then falls back to
 * an empty table, so every product lookup gives nullptr. hubArg turns a platform value into the
 * arg sent to the hub for a controllable datapoint, applying bounds, divisor, value map and member
 * in that order. reportValue picks a datapoint's field out of a hub report and passes only values
 * of the right kind.
 */
#include "FamilyTable.h"

#include <cmath>

#include "CheckedJson.h"
#include "FamilyTableText.h"
#include "LSC_Logger.h"

namespace {

// Highest datapoint index accepted; the lowest is 1.
constexpr int kMaxIndex = 255;

// Succeeds only if every item is a string; items before a bad one are already inserted, but parse
// then discards the table.
bool ReadStrings(const Json::Value& array, std::set<std::string>& out)
{
    if (!array.isArray()) {
        return false;
    }
    for (const Json::Value& item : array) {
        if (!item.isString()) {
            return false;
        }
        out.insert(item.asString());
    }
    return true;
}

// A whole number from the platform: an integer, or a real without fraction.
bool WholeNumber(const Json::Value& value, long long& out)
{
    // A JSON bool is refused even though it could convert to 0 or 1.
    if (value.isBool()) {
        return false;
    }
    if (value.isInt64()) {
        out = value.asInt64();
        return true;
    }
    // Example: 3 and 3.0 give 3, while 2.5, infinity and NaN are refused.
    if (value.isDouble()) {
        double number = value.asDouble();
        if (std::isfinite(number) && std::fabs(number) < 1e15 && std::floor(number) == number) {
            out = static_cast<long long>(number);
            return true;
        }
    }
    return false;
}

} // namespace

// Names are unique within a product, checked in readProduct, so the first match is the only one;
// nullptr when none matches.
const FamilyTable::Datapoint* FamilyTable::Product::byName(const std::string& name) const
{
    for (const Datapoint& datapoint : datapoints) {
        if (datapoint.name == name) {
            return &datapoint;
        }
    }
    return nullptr;
}

// Indexes are unique within a product as well, so this also finds at most one.
const FamilyTable::Datapoint* FamilyTable::Product::byIndex(int index) const
{
    for (const Datapoint& datapoint : datapoints) {
        if (datapoint.index == index) {
            return &datapoint;
        }
    }
    return nullptr;
}

const FamilyTable& FamilyTable::instance()
{
    // The static local is built on the first call only; a bad table is logged and replaced by an
    // empty one rather than stopping the process.
    static const FamilyTable table = [] {
        FamilyTable parsed;
        std::string error;
        if (!parse(kFamilyTableText, parsed, error)) {
            LSC_ERROR("the embedded device family table is unusable: %s.\n", error.c_str());
            return FamilyTable();
        }
        return parsed;
    }();
    return table;
}

bool FamilyTable::parse(const std::string& text, FamilyTable& out, std::string& error)
{
    Json::Value root;
    if (!CheckedJson::parseObject(text, root, error)) {
        return false;
    }
    FamilyTable table;
    // status_opcodes is optional, but when present its "open" member must be an array of strings.
    if (root.isMember("status_opcodes") && !ReadStrings(root["status_opcodes"]["open"], table.statusOpcodes_)) {
        error = "\"status_opcodes\".\"open\" must be an array of texts";
        return false;
    }
    // An empty products array is accepted.
    if (!root["products"].isArray()) {
        error = "\"products\" must be an array";
        return false;
    }
    for (const Json::Value& entry : root["products"]) {
        Product product;
        if (!readProduct(entry, product, error)) {
            return false;
        }
        // A repeated product id rejects the whole table, not just the second entry.
        if (table.products_.count(product.productId) != 0) {
            error = "product " + product.productId + " is listed twice";
            return false;
        }
        // controlOpcodes_ gathers the opcode of every controllable datapoint across all products.
        for (const Datapoint& datapoint : product.datapoints) {
            if (datapoint.controllable) {
                table.controlOpcodes_.insert(datapoint.control.opcode);
            }
        }
        table.products_[product.productId] = product;
    }
    // out is written only after every product has passed.
    out = std::move(table);
    return true;
}

bool FamilyTable::readProduct(const Json::Value& entry, Product& product, std::string& error)
{
    if (!CheckedJson::getString(entry, "product_id", product.productId) || product.productId.empty() ||
        !entry["datapoints"].isArray()) {
        error = "a product needs \"product_id\" and a \"datapoints\" array";
        return false;
    }
    std::set<int> indexes;
    std::set<std::string> names;
    for (const Json::Value& raw : entry["datapoints"]) {
        Datapoint datapoint;
        if (!readDatapoint(raw, datapoint, error)) {
            error = product.productId + ": " + error;
            return false;
        }
        // Indexes and names must be unique within one product, though different products may reuse
        // them; the error is prefixed with the product id, e.g. "P1: datapoint power repeats an
        // index or a name".
        if (!indexes.insert(datapoint.index).second || !names.insert(datapoint.name).second) {
            error = product.productId + ": datapoint " + datapoint.name + " repeats an index or a name";
            return false;
        }
        product.datapoints.push_back(datapoint);
    }
    return true;
}

bool FamilyTable::readDatapoint(const Json::Value& entry, Datapoint& datapoint, std::string& error)
{
    long long index = 0;
    long long type = 0;
    // Index 0 or 256 is refused, as is type 0 or 10; name and field must be non-empty strings.
    if (!CheckedJson::getInt(entry, "index", index) || index < 1 || index > kMaxIndex ||
        !CheckedJson::getInt(entry, "type", type) || type < 1 || type > 9 ||
        !CheckedJson::getString(entry, "name", datapoint.name) || datapoint.name.empty() ||
        !CheckedJson::getString(entry, "field", datapoint.field) || datapoint.field.empty()) {
        error = "a datapoint needs \"index\" 1-255, \"type\" 1-9, \"name\" and \"field\"";
        return false;
    }
    datapoint.index = static_cast<int>(index);
    datapoint.type = static_cast<int>(type);
    // unit, channel and event are optional and keep their defaults when absent.
    CheckedJson::getString(entry, "unit", datapoint.unit);
    CheckedJson::getString(entry, "channel", datapoint.channel);
    CheckedJson::getBool(entry, "event", datapoint.event);
    // The mere presence of "control" makes the datapoint controllable, and a bad control then
    // rejects the whole table.
    if (!entry.isMember("control")) {
        return true;
    }
    datapoint.controllable = true;
    if (!readControl(entry["control"], datapoint.control, error)) {
        error = datapoint.name + ": " + error;
        return false;
    }
    return true;
}

bool FamilyTable::readControl(const Json::Value& entry, Control& control, std::string& error)
{
    if (!CheckedJson::getString(entry, "opcode", control.opcode) || control.opcode.empty()) {
        error = "a control needs an \"opcode\"";
        return false;
    }
    CheckedJson::getString(entry, "member", control.member);
    // The keys of "values" are the texts hubArg builds from a platform value: "true" or "false"
    // for a bool datapoint, the decimal number otherwise.
    if (entry.isMember("values")) {
        if (!entry["values"].isObject()) {
            error = "\"values\" must be an object";
            return false;
        }
        for (const std::string& key : entry["values"].getMemberNames()) {
            if (!entry["values"][key].isString()) {
                error = "\"values\" must map to texts";
                return false;
            }
            control.values[key] = entry["values"][key].asString();
        }
    }
    long long divisor = 1;
    // A missing divisor means 1; zero or a negative one is refused, which keeps the division in
    // hubArg defined.
    if (entry.isMember("divisor") && (!CheckedJson::getInt(entry, "divisor", divisor) || divisor < 1)) {
        error = "\"divisor\" must be a positive integer";
        return false;
    }
    control.divisor = static_cast<int>(divisor);
    // Giving either min or max requires both, as integers, with min not above max.
    control.bounded = entry.isMember("min") || entry.isMember("max");
    if (control.bounded && (!CheckedJson::getInt(entry, "min", control.min) ||
                            !CheckedJson::getInt(entry, "max", control.max) || control.min > control.max)) {
        error = "\"min\" and \"max\" must be integers, min not above max";
        return false;
    }
    return true;
}

const FamilyTable::Product* FamilyTable::product(const std::string& productId) const
{
    auto it = products_.find(productId);
    return it == products_.end() ? nullptr : &it->second;
}

// arg is written only on success, so on false the caller's value is untouched.
bool FamilyTable::hubArg(const Datapoint& datapoint, const Json::Value& value, Json::Value& arg)
{
    const Control& control = datapoint.control;
    std::string key;
    Json::Value hubValue;
    if (datapoint.type == kTypeBool) {
        long long number = 0;
        bool on = false;
        if (value.isBool()) {
            on = value.asBool();
        } else if (WholeNumber(value, number) && (number == 0 || number == 1)) {
            on = number == 1;
        } else {
            return false;
        }
        key = on ? "true" : "false";
        hubValue = on;
    } else {
        long long number = 0;
        // Bounds apply to the platform's number before any division: with min 160, max 300 and
        // divisor 10, 215 passes and gives 21.5, while 320 is refused.
        if (!WholeNumber(value, number) || (control.bounded && (number < control.min || number > control.max))) {
            return false;
        }
        key = std::to_string(number);
        if (control.divisor == 1) {
            hubValue = Json::Int64(number);
        } else if (number % control.divisor == 0) {
            hubValue = Json::Int64(number / control.divisor);
        } else {
            hubValue = static_cast<double>(number) / control.divisor;
        }
    }
    // When a values map exists the key must be listed, and its text replaces the computed value;
    // key "1" mapped to "on" sends "on".
    if (!control.values.empty()) {
        auto mapped = control.values.find(key);
        if (mapped == control.values.end()) {
            return false;
        }
        hubValue = mapped->second;
    }
    // With a member name the value is wrapped, e.g. {"level": 22}; without one the arg is the bare
    // value.
    if (control.member.empty()) {
        arg = hubValue;
    } else {
        arg = Json::Value(Json::objectValue);
        arg[control.member] = hubValue;
    }
    return true;
}

// A missing field or a value of the wrong kind gives a null value. Non-bool datapoints pass only
// what isInt accepts, and the value is returned as is, with no divisor or values mapping applied.
Json::Value FamilyTable::reportValue(const Datapoint& datapoint, const Json::Value& fields)
{
    if (!fields.isObject() || !fields.isMember(datapoint.field)) {
        return Json::Value();
    }
    const Json::Value& field = fields[datapoint.field];
    if (datapoint.type == kTypeBool) {
        return field.isBool() ? field : Json::Value();
    }
    return field.isInt() ? field : Json::Value();
}
