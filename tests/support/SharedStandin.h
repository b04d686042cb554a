#pragma once

#include <json/json.h>

#include <string>

#include "PlatformStandin.h"

// One platform stand-in for the whole test program (it takes seconds to
// start), stopped when the program ends. Null, with the reason in
// StandinError, when it did not start.
PlatformStandin* SharedStandin();
std::string StandinError();

// A MAC text no other test of this program uses, so that devices activated
// on the shared stand-in never meet.
std::string UniqueMac();

// A fault for the next HTTP request on the path: its kind, and the delay or
// the status where the kind takes one.
Json::Value HttpFaultRule(const std::string& kind, const std::string& path, double seconds = 0, int status = 0);
