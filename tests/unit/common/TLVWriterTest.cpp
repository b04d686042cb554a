/*
 * Checks TLVWriter, which keeps a list of type, length and value entries and serialises them in
 * the order added. Each entry comes out as a two-byte big-endian type, a two-byte big-endian
 * length and then the data, so every entry costs 4 header bytes. An owning writer copies the data
 * when it is added, while a borrowing one reads the caller's bytes only when the buffer is built.
 */
#include <vector>

#include <gtest/gtest.h>

#include "TLVWriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Serialise(TLVWriter& writer)
{
    // Starting from a length no case produces shows that GetBuffer set it.
    unsigned length = 12345;
    const unsigned char* out = writer.GetBuffer(length);
    EXPECT_EQ(writer.CalculateBufferLength(), length);
    // A null buffer gives an empty byte list.
    return out ? Bytes(out, out + length) : Bytes();
}

TEST(TLVWriterTest, EntryWithoutDataIsHeaderOnly)
{
    TLVWriter writer;
    ASSERT_EQ(0, writer.AddTVL(3, 0, nullptr));
    EXPECT_EQ((Bytes{0x00, 0x03, 0x00, 0x00}), Serialise(writer));
}

TEST(TLVWriterTest, EntriesInInsertionOrderBigEndian)
{
    TLVWriter writer;
    ASSERT_EQ(0, writer.AddTVL(0x0102, 2, "ab"));
    ASSERT_EQ(0, writer.AddTVL(0xFFFE, 1, "z"));
    // 4 + 2 bytes for the first entry and 4 + 1 for the second make 11.
    EXPECT_EQ(11u, writer.CalculateBufferLength());
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x02, 'a', 'b', 0xFF, 0xFE, 0x00, 0x01, 'z'}), Serialise(writer));
}

TEST(TLVWriterTest, EmptyListGivesNull)
{
    TLVWriter writer;
    unsigned length = 99;
    EXPECT_EQ(nullptr, writer.GetBuffer(length));
    EXPECT_EQ(0u, length);
}

TEST(TLVWriterTest, RefusesLengthsTheHeaderCannotTell)
{
    TLVWriter writer;
    std::vector<unsigned char> big(65536, 1);
    // Lengths over 65535, negative lengths, and null data with a nonzero length are all refused
    // without adding an entry.
    EXPECT_EQ(-1, writer.AddTVL(1, 5, nullptr)); // would announce bytes that are not there
    EXPECT_EQ(-1, writer.AddTVL(1, 65536, big.data()));
    EXPECT_EQ(-1, writer.AddTVL(1, -1, big.data()));
    EXPECT_EQ(0u, writer.Count());
    ASSERT_EQ(0, writer.AddTVL(1, 65535, big.data()));
    // The largest allowed length, 65535, plus the 4-byte header gives 65539.
    EXPECT_EQ(65539u, writer.CalculateBufferLength());
}

TEST(TLVWriterTest, OwningWriterCopiesBorrowingWriterDoesNot)
{
    unsigned char value[2] = {'o', 'k'};
    TLVWriter owning(true);
    TLVWriter borrowing(false);
    owning.AddTVL(1, 2, value);
    borrowing.AddTVL(1, 2, value);
    // The byte changes after both adds, so only the borrowing writer's output shows n.
    value[0] = 'n';
    EXPECT_EQ((Bytes{0, 1, 0, 2, 'o', 'k'}), Serialise(owning));
    EXPECT_EQ((Bytes{0, 1, 0, 2, 'n', 'k'}), Serialise(borrowing));
}

TEST(TLVWriterTest, ClearDropsEverything)
{
    TLVWriter writer;
    writer.AddTVL(1, 1, "x");
    Serialise(writer);
    writer.Clear();
    EXPECT_EQ(0u, writer.Count());
    // After Clear the writer serialises to nothing and takes new entries as if it were new.
    EXPECT_TRUE(Serialise(writer).empty());
    writer.AddTVL(2, 1, "y");
    EXPECT_EQ((Bytes{0, 2, 0, 1, 'y'}), Serialise(writer));
}

} // namespace
