/*
 * Tests the supervisor pipe through the calls each side makes: Create, then OpenForReading on the
 * reader before OpenForWriting on the writer, because a writer with no reader fails. RunDirFixture
 * gives each test its own run directory and so its own pipe.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "RunDirFixture.h"
#include "SupervisorPipe.h"

namespace {

class SupervisorPipeTest : public RunDirFixture {};

TEST_F(SupervisorPipeTest, ReaderNeitherWaitsForAWriterNorForAMessage)
{
    SupervisorPipe reader;
    ASSERT_TRUE(reader.Create());
    // The clock starts after Create, so the five-second bound covers only the open and the empty
    // read, which must both return with no writer and no message.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.OpenForReading());
    EXPECT_EQ("", reader.ReadMessage());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SupervisorPipeTest, WriterWithoutReaderFails)
{
    SupervisorPipe writer;
    ASSERT_TRUE(writer.Create());
    EXPECT_FALSE(writer.OpenForWriting());
    EXPECT_EQ(-1, writer.Write("E_STOP"));
}

TEST_F(SupervisorPipeTest, MessageIsCutToFitTheBuffer)
{
    SupervisorPipe reader;
    SupervisorPipe writer;
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.OpenForReading());
    ASSERT_TRUE(writer.OpenForWriting());

    // 300 bytes go in and 255 come out, so the reader keeps at most 255 characters of one message.
    EXPECT_EQ(0, writer.Write(std::string(300, 'm')));
    EXPECT_EQ(std::string(255, 'm'), reader.ReadMessage());
}

TEST_F(SupervisorPipeTest, MessageEndsAtItsTerminator)
{
    SupervisorPipe reader;
    SupervisorPipe writer;
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.OpenForReading());
    ASSERT_TRUE(writer.OpenForWriting());

    EXPECT_EQ(0, writer.Write(std::string("E_STOP\0junk", 11)));
    EXPECT_EQ("E_STOP", reader.ReadMessage());
}

} // namespace
