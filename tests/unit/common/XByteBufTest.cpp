/*
 * Tests XByteBuf, a byte buffer with a cursor. Writers emit big-endian forms and grow storage by
 * exactly what each write needs. Readers return a zero or empty value on short data, set a sticky
 * error flag and leave the cursor where it was. Content and Parse convert between buffers and byte
 * vectors: Content takes the written bytes, and Parse builds a buffer and rewinds it for reading.
 * Other tests cover the growth limit, storage taken from and returned to ZarniMemCache size
 * classes, copy forms, SetBuffer, WriteXBytes, hex output and the global buffer counters and
 * numbering.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "XByteBuf.h"
#include "ZarniMemCache.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Covers BufferPtr up to BufferLen, the written part, not the whole capacity.
Bytes Content(const XByteBuf& buf) { return Bytes(buf.BufferPtr(), buf.BufferPtr() + buf.BufferLen()); }

XByteBuf Parse(const Bytes& bytes)
{
    XByteBuf buf(static_cast<int>(bytes.size()), bytes.data(), nullptr);
    // Rewind puts the cursor back at offset 0 and clears any error, as ErrorStaysUntilRewound
    // shows, so reads start at the first byte.
    buf.Rewind();
    return buf;
}

struct WriteCase {
    const char* name;
    std::function<int(XByteBuf&)> write;
    Bytes expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class XByteBufWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(XByteBufWriteTest, EmitsBigEndianWireForm)
{
    XByteBuf buf;
    // Every writer returns 0 on success.
    ASSERT_EQ(0, GetParam().write(buf));
    EXPECT_EQ(GetParam().expected, Content(buf));
    // A default buffer grows only by what is written: for example, WriteUTF("abc") leaves
    // BufferSize at 5.
    EXPECT_EQ(static_cast<int>(GetParam().expected.size()), buf.BufferSize()); // grows exactly
}

// Multi-byte values go most significant byte first, so 0x1234 becomes 12 34 and -2 becomes FF FE.
// UTF carries a two-byte length, UTF32 a four-byte length and OneByteLen a single length byte,
// each placed before the text.
INSTANTIATE_TEST_SUITE_P(
    Forms, XByteBufWriteTest,
    ::testing::Values(WriteCase{"Int16", [](XByteBuf& b) { return b.WriteInt16(0x1234); }, {0x12, 0x34}},
                      WriteCase{"NegativeInt16", [](XByteBuf& b) { return b.WriteInt16(-2); }, {0xFF, 0xFE}},
                      WriteCase{"Int32", [](XByteBuf& b) { return b.WriteInt32(0x01020304); }, {1, 2, 3, 4}},
                      WriteCase{
                          "UInt32", [](XByteBuf& b) { return b.WriteUInt32(0xFFFFFFFEu); }, {0xFF, 0xFF, 0xFF, 0xFE}},
                      WriteCase{"Float", [](XByteBuf& b) { return b.WriteFLOAT(1.0f); }, {0x3F, 0x80, 0, 0}},
                      WriteCase{"Byte", [](XByteBuf& b) { return b.WriteByte(0xAB); }, {0xAB}},
                      WriteCase{"Char", [](XByteBuf& b) { return b.WriteChar('A'); }, {'A'}},
                      WriteCase{"UTF", [](XByteBuf& b) { return b.WriteUTF("abc"); }, {0, 3, 'a', 'b', 'c'}},
                      WriteCase{"UTF32", [](XByteBuf& b) { return b.WriteUTF32("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'}},
                      WriteCase{"EmptyUTF", [](XByteBuf& b) { return b.WriteUTF(""); }, {0, 0}},
                      WriteCase{"OneByteLen", [](XByteBuf& b) { return b.WriteUTFOneByteLen("ab"); }, {2, 'a', 'b'}},
                      WriteCase{"EmptyOneByteLen", [](XByteBuf& b) { return b.WriteUTFOneByteLen(""); }, {0}},
                      WriteCase{"Bytes", [](XByteBuf& b) { return b.WriteBytes("\x01\x00\x02", 3); }, {1, 0, 2}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(XByteBufTest, ReadsBackSignedAndUnsigned)
{
    // The same bits are read signed and unsigned: FF FE gives -2 and 65534, and 80 00 00 00 gives
    // INT32_MIN and 0x80000000u. Four float bytes and 'x' follow, 17 bytes in all.
    XByteBuf buf = Parse({0xFF, 0xFE, 0xFF, 0xFE, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0xC0, 0x49, 0x0F, 0xDB, 'x'});
    EXPECT_EQ(-2, buf.ReadInt16());
    EXPECT_EQ(65534, buf.ReadUInt16());
    EXPECT_EQ(INT32_MIN, buf.ReadInt32());
    EXPECT_EQ(0x80000000u, buf.ReadUInt32());
    EXPECT_FLOAT_EQ(-3.14159274f, buf.ReadFloat());
    EXPECT_EQ('x', buf.ReadChar());
    EXPECT_EQ(0, buf.Remaining());
    EXPECT_FALSE(buf.HasError());
}

TEST(XByteBufTest, StringFormsRoundTrip)
{
    // The embedded zero shows that WriteUTF goes by the string's length, not by a terminating
    // null.
    const std::string binary("a\0b", 3);
    XByteBuf out;
    ASSERT_EQ(0, out.WriteUTF(binary));
    ASSERT_EQ(0, out.WriteUTF32("long form"));
    // 255 is the largest length one byte can carry, and ReadUTFByteLen reads this form back.
    ASSERT_EQ(0, out.WriteUTFOneByteLen(std::string(255, 'z')));
    ASSERT_EQ(0, out.WriteUTF(""));
    ASSERT_EQ(0, out.WriteBytes("fix", 3));

    out.Rewind();
    EXPECT_EQ(binary, out.ReadUTF());
    EXPECT_EQ("long form", out.ReadUTF32());
    EXPECT_EQ(std::string(255, 'z'), out.ReadUTFByteLen());
    EXPECT_EQ("", out.ReadUTF());
    EXPECT_EQ("fix", out.ReadFixUTF(3));
    EXPECT_FALSE(out.HasError());
    EXPECT_EQ(0, out.Remaining());
}

TEST(XByteBufTest, TooLongTextsAreRefusedWithoutChange)
{
    XByteBuf buf;
    ASSERT_EQ(0, buf.WriteByte(7));
    // 300 is more than one length byte holds, and 65536 is more than two length bytes hold. Both
    // writes return -1 and leave the byte 7 and a capacity of 1.
    EXPECT_EQ(-1, buf.WriteUTFOneByteLen(std::string(300, 'a')));
    EXPECT_EQ(-1, buf.WriteUTF(std::string(65536, 'a')));
    EXPECT_EQ((Bytes{7}), Content(buf));
    EXPECT_EQ(1, buf.BufferSize());
}

TEST(XByteBufTest, SizedBufferReadsBackThenStopsAtTheEnd)
{
    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    // A sized buffer starts with its capacity allocated and the cursor at 0.
    XByteBuf buf(6);
    EXPECT_EQ(0, buf.BufferOffset());
    ASSERT_EQ(0, buf.WriteBytes(six, 6));
    EXPECT_EQ(6, buf.BufferSize()); // filled without growing
    buf.Rewind();
    unsigned char back[6] = {};
    EXPECT_EQ(6, buf.ReadBytes(back, 6));
    EXPECT_EQ(0, memcmp(six, back, 6));
    unsigned char seventh = 0xEE;
    // A read past the end returns -1, leaves the destination's 0xEE in place and sets the error.
    EXPECT_EQ(-1, buf.ReadBytes(&seventh, 1));
    EXPECT_EQ(0xEE, seventh);
    EXPECT_TRUE(buf.HasError());
}

// Each reader fed one byte fewer than it needs, then exactly enough.
struct ReaderCase {
    const char* name;
    // The exact input one read consumes. ShortReadFailsCleanly drops its last byte.
    Bytes enough;
    std::function<bool(XByteBuf&)> read_gives_zero; // read and tell whether the result is the failure value
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class XByteBufEndTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(XByteBufEndTest, ShortReadFailsCleanly)
{
    // For example, the Int32 case {0, 0, 0, 9} becomes {0, 0, 0}.
    Bytes shorter(GetParam().enough.begin(), GetParam().enough.end() - 1);
    XByteBuf buf = Parse(shorter);
    EXPECT_TRUE(GetParam().read_gives_zero(buf));
    EXPECT_TRUE(buf.HasError());
    // A failed read consumes nothing, not even the length prefix of the text forms.
    EXPECT_EQ(0, buf.BufferOffset()); // nothing half read
    EXPECT_EQ(static_cast<int>(shorter.size()), buf.Remaining());
}

TEST_P(XByteBufEndTest, ExactReadSucceeds)
{
    XByteBuf buf = Parse(GetParam().enough);
    // Each full input decodes to something other than the failure value: 9, 1.0f or "ok".
    EXPECT_FALSE(GetParam().read_gives_zero(buf));
    EXPECT_FALSE(buf.HasError());
    EXPECT_EQ(0, buf.Remaining());
}

// UTFPrefixOnly decodes to an empty string when the read succeeds, so its check counts a failure
// through HasError. Its short input {0} cannot even hold the prefix. XBytes also counts a copy of
// the wrong length as failure.
INSTANTIATE_TEST_SUITE_P(
    Readers, XByteBufEndTest,
    ::testing::Values(ReaderCase{"Byte", {9}, [](XByteBuf& b) { return b.ReadByte() == 0; }},
                      ReaderCase{"Char", {9}, [](XByteBuf& b) { return b.ReadChar() == 0; }},
                      ReaderCase{"Int16", {0, 9}, [](XByteBuf& b) { return b.ReadInt16() == 0; }},
                      ReaderCase{"UInt16", {0, 9}, [](XByteBuf& b) { return b.ReadUInt16() == 0; }},
                      ReaderCase{"Int32", {0, 0, 0, 9}, [](XByteBuf& b) { return b.ReadInt32() == 0; }},
                      ReaderCase{"UInt32", {0, 0, 0, 9}, [](XByteBuf& b) { return b.ReadUInt32() == 0; }},
                      ReaderCase{"Float", {0x3F, 0x80, 0, 0}, [](XByteBuf& b) { return b.ReadFloat() == 0.0f; }},
                      ReaderCase{"BytesInto",
                                 {1, 2, 3},
                                 [](XByteBuf& b) {
                                     unsigned char out[3];
                                     return b.ReadBytes(out, 3) < 0;
                                 }},
                      ReaderCase{"BytesSkip", {1, 2, 3}, [](XByteBuf& b) { return b.ReadBytes(3) == nullptr; }},
                      ReaderCase{"XBytes",
                                 {1, 2, 3},
                                 [](XByteBuf& b) {
                                     XByteBuf other;
                                     return b.ReadXBytes(other, 3) < 0 || other.BufferLen() != 3;
                                 }},
                      ReaderCase{"UTF", {0, 2, 'o', 'k'}, [](XByteBuf& b) { return b.ReadUTF().empty(); }},
                      ReaderCase{
                          "UTFPrefixOnly", {0, 0}, [](XByteBuf& b) { return !b.ReadUTF().empty() || b.HasError(); }},
                      ReaderCase{"UTF32", {0, 0, 0, 2, 'o', 'k'}, [](XByteBuf& b) { return b.ReadUTF32().empty(); }},
                      ReaderCase{"UTFByteLen", {2, 'o', 'k'}, [](XByteBuf& b) { return b.ReadUTFByteLen().empty(); }},
                      ReaderCase{"FixUTF", {'o', 'k'}, [](XByteBuf& b) { return b.ReadFixUTF(2).empty(); }}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(XByteBufTest, ErrorStaysUntilRewound)
{
    XByteBuf buf = Parse({0, 6, 'a', 'b', 'c', 'd', 7});
    // The prefix announces 6 bytes but only 5 follow. The cursor stays at 0, so the next two-byte
    // read returns 6 while the error remains set until Rewind.
    EXPECT_EQ("", buf.ReadUTF()); // announces 6 bytes, 5 are left
    EXPECT_TRUE(buf.HasError());
    EXPECT_EQ(6, buf.ReadUInt16()); // the prefix was not consumed
    EXPECT_TRUE(buf.HasError());
    buf.Rewind();
    EXPECT_FALSE(buf.HasError());
}

TEST(XByteBufTest, TopBitLengthIsALengthNotAnOverrun)
{
    // 0x80 0x00 is the length 32768, read as unsigned, followed by that many bytes of text.
    Bytes wire = {0x80, 0x00};
    wire.resize(2 + 32768, 'q');
    XByteBuf buf = Parse(wire);
    EXPECT_EQ(std::string(32768, 'q'), buf.ReadUTF());
    EXPECT_FALSE(buf.HasError());

    // One byte short of the announced length makes the read fail.
    Bytes cut(wire.begin(), wire.end() - 1);
    XByteBuf short_buf = Parse(cut);
    EXPECT_EQ("", short_buf.ReadUTF());
    EXPECT_TRUE(short_buf.HasError());
}

TEST(XByteBufTest, FourByteLengthWithSignBitIsRefused)
{
    // A four-byte length with its top bit set is refused, and the cursor stays at 0.
    XByteBuf buf = Parse({0x80, 0, 0, 1, 'a'});
    EXPECT_EQ("", buf.ReadUTF32());
    EXPECT_TRUE(buf.HasError());
    EXPECT_EQ(0, buf.BufferOffset());
}

TEST(XByteBufTest, EmptyBufferReadsNothing)
{
    // A default buffer holds nothing, so the first read already fails and sets the error.
    XByteBuf buf;
    EXPECT_EQ(0u, buf.ReadUInt32());
    EXPECT_EQ("", buf.ReadUTF());
    EXPECT_TRUE(buf.HasError());
    EXPECT_EQ(0, buf.Remaining());
}

TEST(XByteBufTest, GrowthStepIsLimited)
{
    LogCapture log;
    XByteBuf buf;
    ASSERT_EQ(0, buf.WriteByte(1));
    // One byte more than kMaxGrowth in a single step is refused and logged, and the buffer keeps
    // its one byte. Exactly kMaxGrowth is allowed.
    std::vector<char> big(XByteBuf::kMaxGrowth + 1, 'b');
    EXPECT_EQ(-1, buf.WriteBytes(big.data(), XByteBuf::kMaxGrowth + 1));
    EXPECT_TRUE(log.Saw("[" + std::to_string(buf.Number()) + "] AutoAdjustBufferSize delta too big!"));
    EXPECT_EQ(1, buf.BufferSize());
    EXPECT_EQ(1, buf.BufferLen());

    EXPECT_EQ(0, buf.WriteBytes(big.data(), XByteBuf::kMaxGrowth));
    EXPECT_EQ(1 + XByteBuf::kMaxGrowth, buf.BufferLen());
}

TEST(XByteBufTest, GrowthKeepsContentAndCursor)
{
    // The Int16 fills 2 of 4 bytes. The UInt32 needs 2 more, so the buffer grows to 6 and keeps
    // the first two bytes.
    XByteBuf buf(4);
    ASSERT_EQ(0, buf.WriteInt16(0x0102));
    ASSERT_EQ(0, buf.WriteUInt32(0x03040506));
    EXPECT_EQ(6, buf.BufferSize());
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), Content(buf));
}

class XByteBufCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, cache_.init()); }

    // Whether all blocks of the class serving size can still be had, which
    // fails when a buffer kept one or gave one back twice.
    bool ClassIsFull(int size, int blocks)
    {
        std::vector<void*> taken;
        for (int i = 0; i < blocks; ++i) {
            void* block = cache_.zarni_mem_alloc(size);
            if (!block) {
                break;
            }
            taken.push_back(block);
        }
        // Full means exactly blocks allocations succeed and one more fails. Every block taken is
        // freed again, so the check leaves the cache as it found it.
        bool full = static_cast<int>(taken.size()) == blocks && !cache_.zarni_mem_alloc(size);
        for (void* block : taken) {
            cache_.zarni_mem_free(block, size);
        }
        return full;
    }

    ZarniMemCache cache_;
};

TEST_F(XByteBufCacheTest, StorageComesFromCacheAndGoesBack)
{
    {
        XByteBuf buf(9000, &cache_); // 15360-byte class, two blocks
        EXPECT_TRUE(buf.UsesCache());
        // The buffer holds one of the class's two blocks, so the class is not full.
        EXPECT_FALSE(ClassIsFull(9000, 2));
        // Moving the cursor to the end makes the write append. 9000 plus 8000 bytes needs the next
        // class, so the old block goes back and one 17000-class block is taken.
        ASSERT_EQ(0, buf.SetOffset(9000));
        ASSERT_EQ(0, buf.WriteBytes(std::string(8000, 'g').data(), 8000)); // to the 20480-byte class
        EXPECT_TRUE(buf.UsesCache());
        EXPECT_TRUE(ClassIsFull(9000, 2));
        EXPECT_FALSE(ClassIsFull(17000, 2));
    }
    // Leaving the scope returns the buffer's block to its class.
    EXPECT_TRUE(ClassIsFull(17000, 2));
}

TEST_F(XByteBufCacheTest, FallsBackToHeapAndForgetsCache)
{
    XByteBuf buf(30000, &cache_);
    ASSERT_TRUE(buf.UsesCache());
    ASSERT_EQ(0, buf.SetOffset(30000));
    // At 40000 bytes the storage moves to the heap, and the 30000-class block goes back to the
    // cache.
    ASSERT_EQ(0, buf.WriteBytes(std::string(10000, 'h').data(), 10000)); // 40000: beyond every class
    EXPECT_FALSE(buf.UsesCache());
    EXPECT_EQ(40000, buf.BufferSize());
    EXPECT_TRUE(ClassIsFull(30000, 2));

    // A buffer that has left the cache stays on the heap, so the small class is untouched.
    buf.InitBuffer(50); // stays on the heap
    EXPECT_FALSE(buf.UsesCache());
    EXPECT_TRUE(ClassIsFull(50, 100));
}

TEST_F(XByteBufCacheTest, ExhaustedClassFallsBackToHeap)
{
    // Both blocks are taken first, so the buffer cannot get one and allocates all 9000 bytes on
    // the heap.
    void* a = cache_.zarni_mem_alloc(9000);
    void* b = cache_.zarni_mem_alloc(9000);
    {
        XByteBuf buf(9000, &cache_);
        EXPECT_FALSE(buf.UsesCache());
        EXPECT_EQ(9000, buf.BufferSize());
    }
    cache_.zarni_mem_free(a, 9000);
    cache_.zarni_mem_free(b, 9000);
    EXPECT_TRUE(ClassIsFull(9000, 2));
}

TEST(XByteBufTest, CopiesFollowTheirForms)
{
    XByteBuf source(8);
    source.WriteUInt32(0xA1B2C3D4);

    // This form copies the whole capacity of 8, though only 4 bytes were written.
    XByteBuf whole(&source, nullptr); // the whole capacity
    EXPECT_EQ(8, whole.BufferLen());

    XByteBuf assigned;
    // Assignment copies only the 4 written bytes and sizes storage to match.
    assigned = source; // the content only
    EXPECT_EQ((Bytes{0xA1, 0xB2, 0xC3, 0xD4}), Content(assigned));
    EXPECT_EQ(4, assigned.BufferSize());

    source.WriteByte(1);
    // The copy keeps its length of 4 after the source is written to.
    EXPECT_EQ(4, assigned.BufferLen());
}

TEST(XByteBufTest, SetBufferFromOwnStorage)
{
    XByteBuf buf(5, "hello", nullptr);
    // The new content comes from inside the buffer's own storage, so the source overlaps the
    // destination. The result is "ell".
    ASSERT_EQ(0, buf.SetBuffer(buf.BufferPtr() + 1, 3));
    EXPECT_EQ((Bytes{'e', 'l', 'l'}), Content(buf));
}

TEST(XByteBufTest, WriteXBytesAppendsContentNotCapacity)
{
    XByteBuf head(8);
    head.WriteBytes("ab", 2);
    XByteBuf tail(8);
    tail.WriteBytes("cde", 3);
    // Appending itself copies the 2 written bytes, not the capacity of 8, giving "abab". The tail
    // then makes 7 bytes.
    ASSERT_EQ(0, head.WriteXBytes(head));
    ASSERT_EQ(0, head.WriteXBytes(tail));
    EXPECT_EQ((Bytes{'a', 'b', 'a', 'b', 'c', 'd', 'e'}), Content(head));
    // 7 more bytes from itself need 14 bytes, beyond the capacity of 8, so the buffer grows while
    // it is also the source.
    ASSERT_EQ(0, head.WriteXBytes(head)); // grows while copying from itself
    EXPECT_EQ(14, head.BufferLen());
    EXPECT_EQ((Bytes{'a', 'b', 'a', 'b', 'c', 'd', 'e', 'a', 'b', 'a', 'b', 'c', 'd', 'e'}), Content(head));
}

TEST(XByteBufTest, CopyIsEqual)
{
    // ReadByte moves the cursor to 1. ReadUInt32 finds only 2 bytes, fails and leaves the cursor
    // there. The copy keeps that offset and the error, and reads 0x0203.
    XByteBuf source = Parse({1, 2, 3});
    source.ReadByte();
    source.ReadUInt32();
    XByteBuf copy(source);
    EXPECT_EQ(1, copy.BufferOffset());
    EXPECT_TRUE(copy.HasError());
    EXPECT_EQ(0x0203, copy.ReadUInt16());
}

TEST(XByteBufTest, ReadBytesSkipAndXBytes)
{
    XByteBuf buf = Parse({1, 2, 3, 4, 5});
    // This form returns a pointer into the buffer at the cursor and moves the cursor 2 bytes on.
    const unsigned char* skipped = buf.ReadBytes(2);
    ASSERT_NE(nullptr, skipped);
    EXPECT_EQ(1, skipped[0]);
    XByteBuf part;
    EXPECT_EQ(3, buf.ReadXBytes(part, 3));
    EXPECT_EQ((Bytes{3, 4, 5}), Content(part));
    // With nothing left the read returns -1 and part keeps its earlier content.
    EXPECT_EQ(-1, buf.ReadXBytes(part, 1));
    EXPECT_EQ((Bytes{3, 4, 5}), Content(part)); // untouched by the failed read
}

TEST(XByteBufTest, SetOffsetStaysInside)
{
    XByteBuf buf(4);
    // The cursor may sit at the end but not beyond it or below 0. Failed calls leave it at 4.
    EXPECT_EQ(0, buf.SetOffset(4));
    EXPECT_EQ(-1, buf.SetOffset(5));
    EXPECT_EQ(-1, buf.SetOffset(-1));
    EXPECT_EQ(4, buf.BufferOffset());
}

TEST(XByteBufTest, HexOfContent)
{
    XByteBuf buf(3, "\x0a\xff\x10", nullptr);
    EXPECT_EQ("0A FF 10", buf.GetBufferHex());
    // The default output is uppercase, separated by spaces. With (false, true) the test expects
    // lowercase with no separators.
    EXPECT_EQ("0aff10", buf.GetBufferHex(false, true));
}

TEST(XByteBufTest, CountersFollowBuffers)
{
    // xbufcount counts live buffers and xbuftotalsize counts their bytes. Growing from 100 to 101
    // is counted, and the destructor takes both back.
    int live = xbufcount.load();
    long long bytes = xbuftotalsize.load();
    {
        XByteBuf buf(100);
        buf.SetOffset(100);
        buf.WriteByte(1);
        EXPECT_EQ(live + 1, xbufcount.load());
        EXPECT_EQ(bytes + 101, xbuftotalsize.load());
    }
    EXPECT_EQ(live, xbufcount.load());
    EXPECT_EQ(bytes, xbuftotalsize.load());

    // The next buffer gets 99999 and the one after that wraps to 0.
    xbufnumber = 99998;
    XByteBuf last;
    XByteBuf wrapped;
    EXPECT_EQ(99999, last.Number());
    EXPECT_EQ(0, wrapped.Number());
}

} // namespace
