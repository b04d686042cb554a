#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Lower-case hex of the bytes.
std::string Hex(const unsigned char* bytes, int count);
std::string Hex(const Bytes& bytes);
// The bytes a hex text stands for; a test failure, and no bytes, when it
// is not hex.
Bytes FromHex(const std::string& hex);
