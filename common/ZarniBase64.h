#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" padding).
//
// Decoding is strict: the length must be a multiple of 4, every character
// must be of the alphabet, "=" may only close the text (one or two of them),
// and the bits that padding leaves over must be zero. Empty input encodes to
// and decodes from the empty text.

// A new buffer holding the text (a NUL follows it but is not counted), to be
// released with free(); null when out of memory or for a null argument.
unsigned char* zarni_base64_encode(const unsigned char* data, size_t length, size_t* output_length);
// 0, or -1 when the capacity is below the text's length (or an argument is
// null). No terminator is written.
int zarni_base64_encode_pro(const unsigned char* data, size_t length, size_t* output_length, char* buffer,
                            size_t capacity);
// A new buffer holding the bytes, to be released with free(); null for text
// that is not valid Base64.
unsigned char* zarni_base64_decode(const char* text, size_t length, size_t* output_length);
// 0; -1 length not a multiple of 4 (or a null argument); -2 capacity below
// the byte count; -3 a character outside the alphabet or a misplaced "=".
int zarni_base64_decode_pro(const char* text, size_t length, size_t* output_length, unsigned char* buffer,
                            size_t capacity);
// The decoding table is a constant; nothing is left to release.
void zarni_base64_cleanup();

std::string ZarniBase64Encode(const void* data, size_t length);
// 0, or the negative code of zarni_base64_decode_pro.
int ZarniBase64Decode(std::string_view text, std::vector<unsigned char>& bytes);
