// Feeds untrusted bytes to the byte buffer's readers and writers and to the
// Base64 decoders.
// fuzz-sources: XByteBuf.cpp ZarniByteOrder.cpp ZarniBase64.cpp ZarniCore_Utils.cpp ZarniMD5.cpp ZarniAES.cpp
// fuzz-sources: ZarniRandom.cpp ZarniNetwork.cpp ZarniMemCache.cpp MemPool.cpp XLock.cpp XLog.cpp XLogFile.cpp
// fuzz-libs: -lcrypto

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XByteBuf.h"
#include "ZarniBase64.h"
#include "ZarniMemCache.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// The first bytes choose the readers, the rest is the payload they parse.
void ParseWithReaders(const uint8_t* data, size_t size, ZarniMemCache* cache)
{
    if (size < 2) {
        return;
    }
    size_t ops = data[0] % 32;
    if (ops + 1 > size) {
        ops = size - 1;
    }
    const uint8_t* program = data + 1;
    XByteBuf buf(static_cast<int>(size - 1 - ops), program + ops, cache);
    buf.Rewind();
    for (size_t i = 0; i < ops; ++i) {
        int before = buf.BufferOffset();
        bool had_error = buf.HasError();
        switch (program[i] % 14) {
        case 0:
            buf.ReadByte();
            break;
        case 1:
            buf.ReadInt16();
            break;
        case 2:
            buf.ReadUInt32();
            break;
        case 3:
            buf.ReadFloat();
            break;
        case 4:
            buf.ReadUTF();
            break;
        case 5:
            buf.ReadUTF32();
            break;
        case 6:
            buf.ReadUTFByteLen();
            break;
        case 7:
            buf.ReadFixUTF(program[i] / 14);
            break;
        case 8: {
            unsigned char out[16];
            buf.ReadBytes(out, program[i] / 16);
            break;
        }
        case 9:
            buf.ReadBytes(program[i] / 14);
            break;
        case 10: {
            XByteBuf part(cache);
            buf.ReadXBytes(part, program[i] / 14);
            break;
        }
        case 11:
            buf.SetOffset(program[i]);
            before = buf.BufferOffset();
            break;
        case 12:
            buf.WriteUTF(std::string(program[i], 'w'));
            before = buf.BufferOffset();
            break;
        default:
            buf.WriteXBytes(buf);
            before = buf.BufferOffset();
            break;
        }
        Check(buf.BufferOffset() >= 0 && buf.BufferOffset() <= buf.BufferSize());
        Check(buf.Remaining() == buf.BufferSize() - buf.BufferOffset());
        // A failed read moves nothing.
        if (buf.HasError() && !had_error) {
            Check(buf.BufferOffset() == before);
        }
    }
}

// Buffers that do not give their blocks back would leave a class exhausted,
// and the next buffer of that size would have to go to the heap.
void CheckCacheWhole(ZarniMemCache* cache, long long bytes_before, int buffers_before)
{
    Check(xbuftotalsize.load() == bytes_before && xbufcount.load() == buffers_before);
    for (int size : {100, 300, 512, 1280, 2048, 5120, 8192, 15360, 20480, 32768}) {
        XByteBuf probe(size, cache);
        Check(probe.UsesCache());
    }
}

void DecodeAsBase64(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    size_t length = 0;
    unsigned char* decoded = zarni_base64_decode(text, size, &length);
    unsigned char small[8];
    size_t small_length = 0;
    int code = zarni_base64_decode_pro(text, size, &small_length, small, sizeof(small));
    if (!decoded) {
        Check(code == -1 || code == -3);
        return;
    }
    Check(code == 0 ? small_length == length && memcmp(small, decoded, length) == 0 : code == -2);
    // Decoding is strict, so every accepted text is the one encoding of its bytes.
    size_t encoded_length = 0;
    unsigned char* encoded = zarni_base64_encode(decoded, length, &encoded_length);
    Check(encoded && encoded_length == size && memcmp(encoded, data, size) == 0);
    free(encoded);
    free(decoded);
}

void EncodeRoundTrip(const uint8_t* data, size_t size)
{
    std::string text = ZarniBase64Encode(data, size);
    std::vector<unsigned char> back;
    Check(ZarniBase64Decode(text, back) == 0);
    Check(back.size() == size && (size == 0 || memcmp(back.data(), data, size) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZarniMemCache* cache = [] {
        static ZarniMemCache instance;
        instance.init();
        return &instance;
    }();
    long long bytes_before = xbuftotalsize.load();
    int buffers_before = xbufcount.load();
    ParseWithReaders(data, size, nullptr);
    ParseWithReaders(data, size, cache);
    CheckCacheWhole(cache, bytes_before, buffers_before);
    DecodeAsBase64(data, size);
    EncodeRoundTrip(data, size);
    return 0;
}
