#pragma once

#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The datapoints of every platform product the adapter offers, and how a
// datapoint set from the platform becomes a hub request: read from
// families.json, which the build embeds and the stand-ins read too. Built
// once and read-only afterwards, so any thread may read it.
class FamilyTable {
public:
    // How a datapoint's value becomes a hub request.
    struct Control {
        std::string opcode;
        std::string member;                        // empty: the hub value is the whole arg
        std::map<std::string, std::string> values; // datapoint value as text -> hub text
        int divisor = 1;
        bool bounded = false;
        long long min = 0;
        long long max = 0;
    };

    struct Datapoint {
        int index = 0;
        std::string name;
        int type = 0; // JSON datapoint type code
        std::string unit;
        std::string field;   // member of the channel's fields()
        std::string channel; // empty: the device's only channel
        bool event = false;
        bool controllable = false;
        Control control;
    };

    struct Product {
        std::string productId;
        std::vector<Datapoint> datapoints;
        const Datapoint* byName(const std::string& name) const;
        const Datapoint* byIndex(int index) const;
    };

    static constexpr int kTypeBool = 1;

    // The table the build embeds; empty (and logged) if it cannot be read.
    static const FamilyTable& instance();
    // Reads a table from its JSON text; false with error set when malformed.
    static bool parse(const std::string& text, FamilyTable& out, std::string& error);

    const Product* product(const std::string& productId) const;
    // Hub status opcodes beyond those the hub's protocol names.
    const std::set<std::string>& statusOpcodes() const { return statusOpcodes_; }
    // Every opcode a datapoint set may send: their answers carry state too.
    const std::set<std::string>& controlOpcodes() const { return controlOpcodes_; }

    // A datapoint value from the platform as the hub arg; false when the
    // value has the wrong type, is out of bounds or has no hub value.
    static bool hubArg(const Datapoint& datapoint, const Json::Value& value, Json::Value& arg);
    // The value of a channel field in the datapoint's type, null when the
    // field is missing or of another type.
    static Json::Value reportValue(const Datapoint& datapoint, const Json::Value& fields);

private:
    static bool readProduct(const Json::Value& entry, Product& product, std::string& error);
    static bool readDatapoint(const Json::Value& entry, Datapoint& datapoint, std::string& error);
    static bool readControl(const Json::Value& entry, Control& control, std::string& error);

    std::map<std::string, Product> products_;
    std::set<std::string> statusOpcodes_;
    std::set<std::string> controlOpcodes_;
};
