#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class ZarniMemCache;

// Diagnostic counters for log lines: the last number handed out (0 to 99999,
// then 0 again), the live buffers and the bytes of storage they hold.
extern std::atomic<int> xbufnumber;
extern std::atomic<int> xbufcount;
extern std::atomic<long long> xbuftotalsize;

// The growable byte buffer with one cursor with which every binary payload is
// built and parsed (forms in ZarniByteOrder).
//
// Building: each writer makes room first and writes nothing when it cannot;
// BufferLen() is then the length of the content.
//
// Parsing: Rewind(), read, then check HasError() once. The end of the data is
// the end of the capacity. A reader that does not fit returns 0 (or an empty
// text, null, -1), leaves the cursor where it was and sets the error flag,
// which stays set until Rewind() or ClearError(). Remaining() tells how many
// bytes are left.
//
// Storage comes from the memory cache when one is given; when the cache
// cannot serve a size the heap does, and the buffer then keeps to the heap.
class XByteBuf {
public:
    // The most a buffer grows by at a time; a larger step is refused as a
    // runaway length.
    static constexpr int kMaxGrowth = 32768;

    explicit XByteBuf(ZarniMemCache* cache = nullptr);
    // size zero-filled bytes, cursor at the start.
    explicit XByteBuf(int size, ZarniMemCache* cache = nullptr);
    // A copy of the data, cursor at the end.
    XByteBuf(int length, const void* data, ZarniMemCache* cache);
    // A copy of the other's whole capacity, cursor at the end.
    XByteBuf(const XByteBuf* other, ZarniMemCache* cache);
    // An equal buffer: same capacity, content, cursor and error flag.
    XByteBuf(const XByteBuf& other);
    // Copies the other's content (BufferLen() bytes), cursor at the end.
    XByteBuf& operator=(const XByteBuf& other);
    // Takes the other's storage, cursor and error flag; the other is left
    // empty.
    XByteBuf(XByteBuf&& other) noexcept;
    XByteBuf& operator=(XByteBuf&& other) noexcept;
    ~XByteBuf();

    // Replaces the storage by exactly length bytes copied from data; cursor
    // at the end. 0, or -1 (buffer left empty).
    int SetBuffer(const void* data, int length);
    void Clear();
    // Replaces the storage by size zero-filled bytes, cursor at the start.
    // The capacity, or -1 (buffer left empty).
    int InitBuffer(int size);
    // Makes room for n bytes at the cursor. The capacity, or -1.
    int AutoAdjustBufferSize(int n);

    int BufferLen() const { return offset_; }
    int BufferSize() const { return capacity_; }
    int BufferOffset() const { return offset_; }
    unsigned char* BufferPtr() { return storage_; }
    const unsigned char* BufferPtr() const { return storage_; }
    int Remaining() const { return capacity_ - offset_; }
    int Number() const { return number_; }
    bool UsesCache() const { return cache_ != nullptr; }

    void Rewind();
    // Moves the cursor to an offset within the capacity; -1 outside it.
    int SetOffset(int offset);
    bool HasError() const { return error_; }
    void ClearError() { error_ = false; }

    // 0, or -1 with nothing written.
    int WriteChar(char value);
    int WriteByte(uint8_t value);
    int WriteInt16(int16_t value);
    int WriteInt32(int32_t value);
    int WriteUInt32(uint32_t value);
    int WriteFLOAT(float value);
    int WriteUTF(std::string_view text);
    int WriteUTF32(std::string_view text);
    int WriteUTFOneByteLen(std::string_view text);
    int WriteBytes(const void* data, int length);
    int WriteXBytes(const XByteBuf& other);

    char ReadChar();
    uint8_t ReadByte();
    int16_t ReadInt16();
    uint16_t ReadUInt16();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    float ReadFloat();
    // The length, or -1.
    int ReadBytes(void* destination, int length);
    // Copies length bytes into other (its cursor at the end); the length or -1.
    int ReadXBytes(XByteBuf& other, int length);
    // Skips length bytes and returns where they begin, or null.
    const unsigned char* ReadBytes(int length);
    std::string ReadUTF();
    std::string ReadUTF32();
    std::string ReadUTFByteLen();
    std::string ReadFixUTF(int length);

    std::string GetBufferHex(bool separated = true, bool lower = false) const;

private:
    static int NextNumber();
    unsigned char* Allocate(int size, bool* from_cache);
    void Release();
    void Adopt(unsigned char* storage, int capacity, int offset, bool from_cache);
    template <typename Writer> int WriteWith(size_t room, Writer writer);
    template <typename Reader> bool ReadWith(Reader reader);

    ZarniMemCache* cache_;
    int number_;
    unsigned char* storage_ = nullptr;
    int capacity_ = 0;
    int offset_ = 0;
    bool error_ = false;
};
