/*
 * Tests BasicDatabase opening and closing, and SqlStatement binding, stepping and error reporting
 * against real files in a per-test TempDir. The last test forks a writer process, kills it with
 * SIGKILL after a chosen number of acknowledged commits, and then reopens the file in the parent.
 * It checks integrity and that only whole transactions remain.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "BasicDatabase.h"
#include "SqlStatement.h"
#include "TempDir.h"

namespace {

class BasicDatabaseTest : public ::testing::Test {
protected:
    // ASSERT inside this void helper only leaves the helper, so a failed setup statement is
    // reported but the calling test keeps running.
    void Exec(BasicDatabase& db, const char* sql)
    {
        std::string error;
        ASSERT_TRUE(BasicDatabase::ExecPlain(db.GetDB(), sql, error)) << error;
    }
    TempDir dir_;
};

TEST_F(BasicDatabaseTest, OpenCreatesTheFileAndOpenAgainIsHarmless)
{
    BasicDatabase db;
    EXPECT_FALSE(db.IsDBOpened());
    ASSERT_EQ(0, db.OpenDatabase(dir_.File("core.db")));
    EXPECT_TRUE(db.IsDBOpened());
    EXPECT_EQ("core.db", db.GetName());
    EXPECT_EQ(0, access(dir_.File("core.db").c_str(), F_OK));
    sqlite3* first = db.GetDB();
    // A second OpenDatabase on an already open object returns 0 and keeps the first handle, so
    // other.db is never opened.
    EXPECT_EQ(0, db.OpenDatabase(dir_.File("other.db")));
    EXPECT_EQ(first, db.GetDB());
    db.CloseDataBase();
    EXPECT_FALSE(db.IsDBOpened());
    EXPECT_EQ(nullptr, db.GetDB());
}

TEST_F(BasicDatabaseTest, UnopenableFilesGiveMinus133)
{
    BasicDatabase db;
    EXPECT_EQ(ZARNI_ERR_DB_CANNOT_OPEN, db.OpenDatabase(dir_.File("no/such/dir/core.db")));
    // A 4096-byte file of 'g' is not a database, so opening it fails like a missing directory does
    // and the object stays closed.
    TempDir::WriteFile(dir_.File("garbage.db"), std::string(4096, 'g'));
    EXPECT_EQ(ZARNI_ERR_DB_CANNOT_OPEN, db.OpenDatabase(dir_.File("garbage.db")));
    EXPECT_FALSE(db.IsDBOpened());
}

TEST_F(BasicDatabaseTest, BoundValuesAreStoredVerbatim)
{
    BasicDatabase db;
    ASSERT_EQ(0, db.OpenDatabase(dir_.File("t.db")));
    Exec(db, "CREATE TABLE KV(KEY TEXT PRIMARY KEY NOT NULL,VALUE TEXT)");
    // Quotes, a semicolon, a comment marker, a backslash, a format specifier and a newline must
    // all round-trip unchanged through bound parameters.
    const std::string hostile = "x'); DROP TABLE KV; --\"\\%s\n";
    {
        SqlStatement insert(db.GetDB(), "INSERT INTO KV(KEY, VALUE) VALUES(?1, ?2)");
        ASSERT_TRUE(insert.Bind(1, hostile).Bind(2, hostile).Execute()) << insert.Error();
    }
    SqlStatement select(db.GetDB(), "SELECT KEY, VALUE FROM KV");
    ASSERT_EQ(SQLITE_ROW, select.Step());
    EXPECT_EQ(hostile, select.ColumnText(0));
    EXPECT_EQ(hostile, select.ColumnText(1));
    EXPECT_EQ(SQLITE_DONE, select.Step());
}

TEST_F(BasicDatabaseTest, StatementFailuresAreReportedNotRun)
{
    BasicDatabase db;
    ASSERT_EQ(0, db.OpenDatabase(dir_.File("t.db")));
    Exec(db, "CREATE TABLE T(a INTEGER, b TEXT)");

    // Three failure paths: an unknown table (the error text names it), parameter index 2 on a
    // one-parameter statement, and a null connection; each makes Execute return false.
    SqlStatement bad_sql(db.GetDB(), "INSERT INTO MISSING VALUES(?1)");
    EXPECT_FALSE(bad_sql.Bind(1, 1).Execute());
    EXPECT_NE(std::string::npos, bad_sql.Error().find("MISSING"));

    SqlStatement bad_index(db.GetDB(), "INSERT INTO T(a) VALUES(?1)");
    EXPECT_FALSE(bad_index.Bind(2, 1).Execute());

    SqlStatement closed(nullptr, "SELECT 1");
    EXPECT_FALSE(closed.Execute());

    SqlStatement with_null(db.GetDB(), "INSERT INTO T(a, b) VALUES(?1, ?2)");
    // 1 << 40 is 1099511627776, beyond 32 bits, so this checks that the 64-bit bind and
    // ColumnInt64 keep the full value.
    ASSERT_TRUE(with_null.Bind(1, int64_t{1} << 40).BindNull(2).Execute());
    SqlStatement select(db.GetDB(), "SELECT a, b FROM T");
    ASSERT_EQ(SQLITE_ROW, select.Step());
    EXPECT_EQ(int64_t{1} << 40, select.ColumnInt64(0));
    EXPECT_TRUE(select.ColumnIsNull(1));
}

// A writer that commits two rows and a log row per transaction, acknowledging
// each commit on a pipe, is killed at several points. Every time the file must
// open, pass the integrity check and hold whole transactions only, the last
// acknowledged one included.
TEST_F(BasicDatabaseTest, WriterKilledMidTransactionLeavesAReadableConsistentFile)
{
    const std::string path = dir_.File("killed.db");
    {
        BasicDatabase db;
        ASSERT_EQ(0, db.OpenDatabase(path));
        Exec(db, "CREATE TABLE KV(KEY TEXT PRIMARY KEY NOT NULL,VALUE INTEGER)");
        Exec(db, "CREATE TABLE LOG(n INTEGER, filler TEXT)");
    }
    // Big transactions keep the writer inside its commit for much of the
    // time, where an unprotected file would be caught half written.
    constexpr int kRowsPerTransaction = 16;
    for (int round = 0; round < 8; ++round) {
        // Rounds wait for 1, 8, 15 and so on up to 50 acknowledgements, then sleep 0 to 2100
        // microseconds, so the kill lands at varied points.
        const int acks_before_kill = 1 + round * 7;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reopens the same file each round and resumes numbering from the LOG row count.
        // For example, 48 rows give n = 3, so its next commit writes 4.
        if (pid == 0) {
            close(fds[0]);
            BasicDatabase db;
            if (db.OpenDatabase(path) != 0) {
                _exit(2);
            }
            SqlStatement last(db.GetDB(), "SELECT count(*) FROM LOG");
            last.Step();
            int64_t n = last.ColumnInt64(0) / kRowsPerTransaction;
            const std::string filler(3000, 'f');
            std::string error;
            for (;;) {
                ++n;
                BasicDatabase::ExecPlain(db.GetDB(), "BEGIN", error);
                for (const char* key : {"a", "b"}) {
                    SqlStatement replace(db.GetDB(), "REPLACE INTO KV(KEY, VALUE) VALUES(?1, ?2)");
                    replace.Bind(1, std::string(key)).Bind(2, n).Execute();
                }
                for (int row = 0; row < kRowsPerTransaction; ++row) {
                    SqlStatement log(db.GetDB(), "INSERT INTO LOG(n, filler) VALUES(?1, ?2)");
                    log.Bind(1, n).Bind(2, filler).Execute();
                }
                // Exit codes 2, 3 and 4 mark a failed open, commit or pipe write; any such exit
                // makes the WIFSIGNALED assertion below fail.
                if (!BasicDatabase::ExecPlain(db.GetDB(), "COMMIT", error)) {
                    _exit(3);
                }
                // The acknowledgement is written only after COMMIT returns, so every value the
                // parent reads names a committed transaction.
                if (write(fds[1], &n, sizeof(n)) != sizeof(n)) {
                    _exit(4);
                }
            }
        }
        // With its own write end closed, the parent's read returns 0 if the child dies early,
        // failing the assertion instead of blocking.
        close(fds[1]);
        int64_t acked = 0;
        for (int i = 0; i < acks_before_kill; ++i) {
            ASSERT_EQ(static_cast<ssize_t>(sizeof(acked)), read(fds[0], &acked, sizeof(acked)));
        }
        usleep(static_cast<useconds_t>(round * 300));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

        BasicDatabase db;
        ASSERT_EQ(0, db.OpenDatabase(path));
        SqlStatement check(db.GetDB(), "PRAGMA integrity_check");
        ASSERT_EQ(SQLITE_ROW, check.Step());
        EXPECT_EQ("ok", check.ColumnText(0));
        SqlStatement select(db.GetDB(), "SELECT (SELECT VALUE FROM KV WHERE KEY='a'), "
                                        "(SELECT VALUE FROM KV WHERE KEY='b'), (SELECT count(*) FROM LOG)");
        ASSERT_EQ(SQLITE_ROW, select.Step());
        int64_t a = select.ColumnInt64(0);
        EXPECT_EQ(a, select.ColumnInt64(1));
        // A LOG count of exactly 16 times the KV value shows no transaction was left half applied.
        EXPECT_EQ(a * kRowsPerTransaction, select.ColumnInt64(2));
        // The stored value may exceed the last acknowledgement, because commits can finish after
        // the parent stops reading, but it must never be lower.
        EXPECT_GE(a, acked);
    }
}

} // namespace
