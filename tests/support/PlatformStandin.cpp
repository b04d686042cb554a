#include "PlatformStandin.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "JsonText.h"
#include "SourceTree.h"

namespace {

// Texts handed out as const char*: a set never moves what it holds.
const char* Kept(const std::string& text)
{
    // The set is never erased, and inserting a text already held returns the stored element, so
    // equal texts share one pointer and no handed-out pointer is invalidated; the mutex covers
    // callers on several threads.
    static std::mutex mutex;
    static std::set<std::string> kept;
    std::lock_guard<std::mutex> guard(mutex);
    return kept.insert(text).first->c_str();
}

// The templates of the hub's products come from the adapter's family table,
// as the stand-in builds them.
Json::Value FamilyTemplate(const std::string& productId)
{
    Json::Value families;
    // A product id not in the file, or a file with no products, gives the empty array at the end
    // rather than an error.
    JsonText::Parse(TempDir::ReadFile(SourceTree::Path("adapter/src/devices/families.json")), families);
    for (const Json::Value& product : families["products"]) {
        if (product["product_id"].asString() != productId) {
            continue;
        }
        // Only index, type and name of each datapoint are copied, and the first product with a
        // matching id wins.
        Json::Value entries(Json::arrayValue);
        for (const Json::Value& datapoint : product["datapoints"]) {
            Json::Value entry(Json::objectValue);
            entry["index"] = datapoint["index"];
            entry["type"] = datapoint["type"];
            entry["name"] = datapoint["name"];
            entries.append(entry);
        }
        return entries;
    }
    return Json::Value(Json::arrayValue);
}

const char* ProductMember(const std::string& name, const char* member)
{
    // Catalog re-reads the products file on every lookup; an unknown name runs the loop out
    // without a match.
    const Json::Value catalog = PlatformStandin::Catalog();
    for (const Json::Value& product : catalog["products"]) {
        if (product["name"].asString() == name) {
            return Kept(product[member].asString());
        }
    }
    // A string literal, so the empty answer lives as long as the program, like the kept texts.
    return "";
}

} // namespace

PlatformStandin::~PlatformStandin() { Stop(); }

std::string PlatformStandin::ToolDir() { return SourceTree::Path("tools/platform"); }

Json::Value PlatformStandin::Catalog()
{
    Json::Value catalog;
    JsonText::Parse(TempDir::ReadFile(ToolDir() + "/templates/products.json"), catalog);
    for (Json::Value& product : catalog["products"]) {
        // Only products whose datapoints is the marker text "families" are filled in; explicit
        // lists are left as they are.
        if (product["datapoints"] == "families") {
            product["datapoints"] = FamilyTemplate(product["product_id"].asString());
        }
    }
    return catalog;
}

const char* PlatformStandin::ProductId(const std::string& name) { return ProductMember(name, "product_id"); }

const char* PlatformStandin::ProductKey(const std::string& name) { return ProductMember(name, "product_key"); }

// Only the first certificate of the file is used; with no certificates list the lookups give null
// and the text is empty.
const char* PlatformStandin::CertificateId() { return Kept(Catalog()["certificates"][0]["cid"].asString()); }

const char* PlatformStandin::CertificateKey() { return Kept(Catalog()["certificates"][0]["ckey"].asString()); }

bool PlatformStandin::Start(int timeout_ms)
{
    const std::string program = "tools.platform.platform_standin";
    // The child's output goes to standin.out, which is read back below to explain an early exit;
    // the PYTHONPATH entry lets -m find the tools package in the source tree.
    if (!process_.Start({"/usr/bin/python3", "-m", program, "--work-dir", dir_.path()}, dir_.File("standin.out"),
                        {SourceTree::PythonPath()})) {
        error_ = "cannot start " + program;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polled every 50 ms; the process check comes before the deadline, so a child that died
    // reports its own output instead of a timeout.
    while (!ReadState()) {
        if (!process_.Running()) {
            error_ = "the stand-in ended: " + TempDir::ReadFile(dir_.File("standin.out"));
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "no state file within the time limit";
            // The child may still be running here, so it is stopped before giving up.
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool PlatformStandin::ReadState()
{
    Json::Value state;
    // An absent or half-written file, or one naming another pid, just fails this poll; only a file
    // written by this child is accepted.
    if (!JsonText::Parse(TempDir::ReadFile(dir_.File("platform_state.json")), state) || !state.isObject() ||
        !state["pid"].isInt() || state["pid"].asInt() != process_.pid()) {
        return false;
    }
    api_base_ = state["api_base"].asString();
    ca_file_ = state["ca_file"].asString();
    https_port_ = state["https_port"].asInt();
    mqtt_port_ = state["mqtt_port"].asInt();
    mqtt_tls_port_ = state["mqtt_tls_port"].asInt();
    // From here on, Command and Call reach the child's control port.
    control_.set_port(state["control_port"].asInt());
    return true;
}

void PlatformStandin::Stop() { process_.Stop(5000); }

Json::Value PlatformStandin::Command(const Json::Value& request) { return control_.Command(request); }

Json::Value PlatformStandin::Call(const std::string& cmd, const Json::Value& arguments)
{
    return control_.Call(cmd, arguments);
}

Json::Value PlatformStandin::Activate(const std::string& product_id, const std::string& mac)
{
    Json::Value arguments;
    arguments["product_id"] = product_id;
    arguments["mac"] = mac;
    Json::Value answer = Call("activate", arguments);
    // A refusal and an unreachable control port both come back with ok false and give null.
    return answer["ok"].asBool() ? answer["device"] : Json::Value();
}

Json::Value PlatformStandin::HttpRequests(const std::string& path_prefix, int since)
{
    Json::Value arguments(Json::objectValue);
    if (!path_prefix.empty()) {
        arguments["path_prefix"] = path_prefix;
    }
    // since is always sent, 0 when the caller gives none, while the path prefix is sent only when
    // not empty.
    arguments["since"] = since;
    Json::Value answer = Call("http_requests", arguments);
    // On any failure an empty array, so callers can iterate the result without a check.
    return answer["ok"].asBool() ? answer["requests"] : Json::Value(Json::arrayValue);
}

bool PlatformStandin::HttpFault(const Json::Value& rule) { return Call("http_fault", rule)["ok"].asBool(); }

// Called with null arguments, the default of Call.
bool PlatformStandin::ClearFaults() { return Call("clear_faults")["ok"].asBool(); }

int PlatformStandin::LastSeq()
{
    Json::Value answer = Call("last_seq");
    // 0 when the answer has no integer last_seq, as when the control port could not be reached.
    return answer["last_seq"].isInt() ? answer["last_seq"].asInt() : 0;
}
