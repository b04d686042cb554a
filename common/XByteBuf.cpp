/*
 * Implements the buffer with one cursor: writers grow the storage to fit at the cursor and advance
 * it, and readers consume bytes between the cursor and the capacity, setting a sticky flag on
 * failure. Allocate, Adopt and Release together choose cache or heap and keep the shared counters.
 * Typed reads and writes go through ReadWith and WriteWith, which give a ZarniByteOrder routine a
 * cursor and an end and move offset_ only on success.
 */
#include "XByteBuf.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "XLog.h"
#include "ZarniByteOrder.h"
#include "ZarniCore_Utils.h"
#include "ZarniMemCache.h"

// These are updated only here: the number by NextNumber, the count by the base constructor and the
// destructor, and the size by Adopt and Release.
std::atomic<int> xbufnumber{0};
std::atomic<int> xbufcount{0};
std::atomic<long long> xbuftotalsize{0};

namespace {

constexpr int kNumberLimit = 100000;

} // namespace

// Every other constructor delegates here, so each buffer is numbered and counted exactly once,
// matching the single decrement in the destructor.
XByteBuf::XByteBuf(ZarniMemCache* cache) : cache_(cache), number_(NextNumber()) { ++xbufcount; }

XByteBuf::XByteBuf(int size, ZarniMemCache* cache) : XByteBuf(cache) { InitBuffer(size); }

XByteBuf::XByteBuf(int length, const void* data, ZarniMemCache* cache) : XByteBuf(cache) { SetBuffer(data, length); }

XByteBuf::XByteBuf(const XByteBuf* other, ZarniMemCache* cache) : XByteBuf(cache)
{
    if (other) {
        // The whole capacity is copied, not just the content up to the other's cursor; a null or
        // empty other leaves this buffer empty.
        SetBuffer(other->storage_, other->capacity_);
    }
}

XByteBuf::XByteBuf(const XByteBuf& other) : XByteBuf(&other, other.cache_)
{
    // Equal capacities show that the copy succeeded; after a failed allocation the new buffer
    // stays empty with its cursor at 0.
    if (capacity_ == other.capacity_) {
        offset_ = other.offset_;
        error_ = other.error_;
    }
}

XByteBuf& XByteBuf::operator=(const XByteBuf& other)
{
    if (this != &other) {
        // Only the content up to the other's cursor is copied, so the capacity shrinks to it;
        // cache_ is not taken from other, and SetBuffer clears the error flag.
        SetBuffer(other.storage_, other.BufferLen());
    }
    return *this;
}

// The delegated constructor numbers and counts this buffer; the size counter stays right because
// the emptied other no longer releases the storage.
XByteBuf::XByteBuf(XByteBuf&& other) noexcept : XByteBuf(other.cache_) { *this = std::move(other); }

XByteBuf& XByteBuf::operator=(XByteBuf&& other) noexcept
{
    if (this != &other) {
        // This buffer's own storage goes back to its own cache before cache_ is overwritten;
        // cache_ then moves with the storage, because that is where the storage must be returned.
        Release();
        cache_ = other.cache_;
        storage_ = other.storage_;
        capacity_ = other.capacity_;
        offset_ = other.offset_;
        error_ = other.error_;
        other.storage_ = nullptr;
        other.capacity_ = 0;
        other.offset_ = 0;
        other.error_ = false;
    }
    return *this;
}

XByteBuf::~XByteBuf()
{
    Release();
    --xbufcount;
}

int XByteBuf::NextNumber()
{
    int current = xbufnumber.load();
    int next;
    do {
        // The wrap happens inside the compare-exchange loop, so after 99999 comes 0; a failed
        // exchange reloads current and retries.
        next = current + 1 >= kNumberLimit ? 0 : current + 1;
    } while (!xbufnumber.compare_exchange_weak(current, next));
    return next;
}

unsigned char* XByteBuf::Allocate(int size, bool* from_cache)
{
    // Cache blocks are zeroed to match calloc, so every path hands out zero-filled storage; null
    // means both the cache and the heap failed.
    void* block = cache_ ? cache_->zarni_mem_alloc(size) : nullptr;
    *from_cache = block != nullptr;
    if (block) {
        memset(block, 0, static_cast<size_t>(size));
        return static_cast<unsigned char*>(block);
    }
    return static_cast<unsigned char*>(calloc(static_cast<size_t>(size), 1));
}

void XByteBuf::Release()
{
    if (storage_) {
        if (cache_) {
            // capacity_ is always the size that was passed to Allocate for this storage, so the
            // cache gets back the size it handed out.
            cache_->zarni_mem_free(storage_, capacity_);
        } else {
            free(storage_);
        }
        xbuftotalsize -= capacity_;
    }
    storage_ = nullptr;
    capacity_ = 0;
    offset_ = 0;
}

void XByteBuf::Adopt(unsigned char* storage, int capacity, int offset, bool from_cache)
{
    // The old storage goes back where it came from before the cache is
    // forgotten for storage that the heap had to give.
    Release();
    // From here on, Release frees to the heap and Allocate skips the cache for this buffer.
    if (!from_cache) {
        cache_ = nullptr;
    }
    storage_ = storage;
    capacity_ = capacity;
    offset_ = offset;
    xbuftotalsize += capacity;
}

int XByteBuf::SetBuffer(const void* data, int length)
{
    error_ = false;
    // Length 0 succeeds with an empty buffer even with null data; null data with a positive
    // length, or a negative length, gives -1 and also drops the old content.
    if (length <= 0 || !data) {
        Release();
        return length == 0 ? 0 : -1;
    }
    // The data may lie inside the storage being replaced: copy it first.
    bool from_cache = false;
    unsigned char* storage = Allocate(length, &from_cache);
    if (!storage) {
        XLOG_ERROR("[%d] SetBuffer throw 1 exception new buf error!", number_);
        Release();
        return -1;
    }
    memcpy(storage, data, static_cast<size_t>(length));
    // Capacity equals length and the cursor sits at the end, so Remaining() is 0 and a parser must
    // call Rewind() first.
    Adopt(storage, length, length, from_cache);
    return 0;
}

void XByteBuf::Clear()
{
    Release();
    error_ = false;
}

int XByteBuf::InitBuffer(int size)
{
    Release();
    error_ = false;
    if (size <= 0) {
        return size == 0 ? 0 : -1;
    }
    bool from_cache = false;
    unsigned char* storage = Allocate(size, &from_cache);
    if (!storage) {
        XLOG_ERROR("[%d] in InitBuffer new buf error!", number_);
        // The old storage is already released, so a failure leaves the buffer empty.
        return -1;
    }
    Adopt(storage, size, 0, from_cache);
    return capacity_;
}

int XByteBuf::AutoAdjustBufferSize(int n)
{
    if (n < 0) {
        return -1;
    }
    if (!storage_) {
        // An empty buffer grows to exactly n with its cursor at 0; kMaxGrowth is not applied on
        // this path.
        return InitBuffer(n);
    }
    // The sum is computed in long long so that offset plus n cannot overflow int. Growth is
    // exactly the shortfall: capacity 10, cursor 8 and n 5 give 3, so the new capacity is 13, and
    // a full buffer reallocates on every write.
    long long shortfall = static_cast<long long>(offset_) + n - capacity_;
    if (shortfall <= 0) {
        return capacity_;
    }
    if (shortfall > kMaxGrowth) {
        XLOG_ERROR("[%d] AutoAdjustBufferSize delta too big!", number_);
        return -1;
    }
    int capacity = capacity_ + static_cast<int>(shortfall);
    bool from_cache = false;
    unsigned char* storage = Allocate(capacity, &from_cache);
    if (!storage) {
        XLOG_ERROR("[%d] in AutoAdjustBufferSize new buf error!", number_);
        return -1;
    }
    // The whole old capacity is copied, including bytes past the cursor, and the new tail is zero
    // from Allocate; on a failure above, the old storage stays untouched.
    memcpy(storage, storage_, static_cast<size_t>(capacity_));
    Adopt(storage, capacity, offset_, from_cache);
    return capacity_;
}

void XByteBuf::Rewind()
{
    offset_ = 0;
    error_ = false;
}

int XByteBuf::SetOffset(int offset)
{
    // offset equal to capacity is allowed and puts the cursor at the end, where Remaining() is 0.
    if (offset < 0 || offset > capacity_) {
        return -1;
    }
    offset_ = offset;
    return 0;
}

template <typename Writer> int XByteBuf::WriteWith(size_t room, Writer writer)
{
    // room must fit in an int, and a result below 1 means no room was made. The writer is bounded
    // by the capacity, and offset_ moves only when it reports success.
    if (room > static_cast<size_t>(INT32_MAX) || AutoAdjustBufferSize(static_cast<int>(room)) < 1) {
        return -1;
    }
    unsigned char* cursor = storage_ + offset_;
    if (writer(&cursor, storage_ + capacity_) < 0) {
        return -1;
    }
    offset_ = static_cast<int>(cursor - storage_);
    return 0;
}

int XByteBuf::WriteChar(char value) { return WriteByte(static_cast<uint8_t>(value)); }

int XByteBuf::WriteByte(uint8_t value)
{
    return WriteWith(1,
                     [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteByte(c, e, value); });
}

int XByteBuf::WriteInt16(int16_t value)
{
    return WriteWith(
        2, [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteInt16(c, e, value); });
}

int XByteBuf::WriteInt32(int32_t value)
{
    return WriteWith(
        4, [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteInt32(c, e, value); });
}

int XByteBuf::WriteUInt32(uint32_t value)
{
    return WriteWith(
        4, [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteUInt32(c, e, value); });
}

int XByteBuf::WriteFLOAT(float value)
{
    return WriteWith(
        4, [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteFLOAT(c, e, value); });
}

// A text too long for its prefix is refused before the buffer grows, so a
// failed write leaves the buffer as it was.
int XByteBuf::WriteUTF(std::string_view text)
{
    if (text.size() > ZarniByteOrder::kMaxUTFLength) {
        return -1;
    }
    // Room is the 2-byte length prefix plus the text, so "abc" needs 5 bytes; the 4-byte and
    // 1-byte forms below work the same way.
    return WriteWith(text.size() + 2,
                     [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteUTF(c, e, text); });
}

int XByteBuf::WriteUTF32(std::string_view text)
{
    if (text.size() > ZarniByteOrder::kMaxUTF32Length) {
        return -1;
    }
    return WriteWith(text.size() + 4,
                     [&](unsigned char** c, const unsigned char* e) { return ZarniByteOrder::WriteUTF32(c, e, text); });
}

int XByteBuf::WriteUTFOneByteLen(std::string_view text)
{
    if (text.size() > ZarniByteOrder::kMaxOneByteLength) {
        return -1;
    }
    return WriteWith(text.size() + 1, [&](unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::WriteUTFOneByteLen(c, e, text);
    });
}

int XByteBuf::WriteBytes(const void* data, int length)
{
    if (length < 0 || (length > 0 && !data)) {
        return -1;
    }
    // A zero-length write succeeds without growing the buffer or reading data.
    if (length == 0) {
        return 0;
    }
    return WriteWith(static_cast<size_t>(length), [&](unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::WriteBytes(c, e, data, static_cast<size_t>(length));
    });
}

int XByteBuf::WriteXBytes(const XByteBuf& other)
{
    if (&other == this) {
        // Growing moves the storage that the content would be copied from.
        std::vector<unsigned char> content(storage_, storage_ + offset_);
        // Only the content up to the cursor is copied, so "ab" becomes "abab".
        return WriteBytes(content.data(), static_cast<int>(content.size()));
    }
    return WriteBytes(other.storage_, other.BufferLen());
}

template <typename Reader> bool XByteBuf::ReadWith(Reader reader)
{
    const unsigned char* cursor = storage_ + offset_;
    // The reader is bounded by the capacity, not by BufferLen(); on failure offset_ stays where it
    // was and the sticky flag is set.
    if (!storage_ || reader(&cursor, storage_ + capacity_) < 0) {
        error_ = true;
        return false;
    }
    offset_ = static_cast<int>(cursor - storage_);
    return true;
}

char XByteBuf::ReadChar() { return static_cast<char>(ReadByte()); }

uint8_t XByteBuf::ReadByte()
{
    uint8_t value = 0;
    return ReadWith(
               [&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadByte(c, e, &value); })
               ? value
               : 0;
}

int16_t XByteBuf::ReadInt16()
{
    int16_t value = 0;
    return ReadWith(
               [&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadInt16(c, e, &value); })
               ? value
               : 0;
}

uint16_t XByteBuf::ReadUInt16()
{
    uint16_t value = 0;
    return ReadWith([&](const unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::ReadUInt16(c, e, &value);
    })
               ? value
               : 0;
}

int32_t XByteBuf::ReadInt32()
{
    int32_t value = 0;
    return ReadWith(
               [&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadInt32(c, e, &value); })
               ? value
               : 0;
}

uint32_t XByteBuf::ReadUInt32()
{
    uint32_t value = 0;
    return ReadWith([&](const unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::ReadUInt32(c, e, &value);
    })
               ? value
               : 0;
}

float XByteBuf::ReadFloat()
{
    // A failed read gives 0.0f, so only HasError() tells it apart from a stored zero.
    float value = 0;
    return ReadWith(
               [&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadFloat(c, e, &value); })
               ? value
               : 0.0f;
}

int XByteBuf::ReadBytes(void* destination, int length)
{
    // A negative length is an error, while 0 succeeds without reading and leaves the flag alone.
    if (length < 0) {
        error_ = true;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    bool ok = ReadWith([&](const unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::ReadBytes(c, e, destination, static_cast<size_t>(length));
    });
    return ok ? length : -1;
}

int XByteBuf::ReadXBytes(XByteBuf& other, int length)
{
    // The checks run in order, so other is overwritten only once the length fits. A length of 0
    // empties other and returns 0 without moving the cursor, and a failed copy leaves other empty.
    if (&other == this || length < 0 || length > Remaining() || other.SetBuffer(storage_ + offset_, length) < 0) {
        error_ = true;
        return -1;
    }
    offset_ += length;
    return length;
}

const unsigned char* XByteBuf::ReadBytes(int length)
{
    if (length < 0 || length > Remaining()) {
        error_ = true;
        return nullptr;
    }
    const unsigned char* start = storage_ + offset_;
    // The returned pointer points into this buffer's storage and stays valid only until that
    // storage is next replaced, grown or released.
    offset_ += length;
    return start;
}

std::string XByteBuf::ReadUTF()
{
    std::string text;
    // The result of ReadWith is dropped, so a failure shows only through HasError().
    ReadWith([&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadUTF(c, e, &text); });
    return text;
}

std::string XByteBuf::ReadUTF32()
{
    std::string text;
    ReadWith([&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadUTF32(c, e, &text); });
    return text;
}

std::string XByteBuf::ReadUTFByteLen()
{
    std::string text;
    ReadWith(
        [&](const unsigned char** c, const unsigned char* e) { return ZarniByteOrder::ReadUTFByteLen(c, e, &text); });
    return text;
}

std::string XByteBuf::ReadFixUTF(int length)
{
    std::string text;
    if (length <= 0) {
        // Length 0 returns an empty text without touching the flag, a negative length sets it, and
        // an earlier error is kept either way.
        error_ = error_ || length < 0;
        return text;
    }
    ReadWith([&](const unsigned char** c, const unsigned char* e) {
        return ZarniByteOrder::ReadFixUTF(c, e, static_cast<size_t>(length), &text);
    });
    return text;
}

std::string XByteBuf::GetBufferHex(bool separated, bool lower) const
{
    // This gives the hex of the content up to the cursor, not of the whole capacity.
    return ZarniCore_Utils::GetBufHex(storage_, BufferLen(), separated, lower);
}
