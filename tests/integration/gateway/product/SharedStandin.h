#pragma once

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
