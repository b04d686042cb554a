/*
 * Checks IniEditor, which loads an INI file into memory, reads values by section and key, and
 * writes each edit back to the file. The fixture loads settings.ini from a temporary directory,
 * reads through GetValue into a buffer of chosen size, and inspects the file text and directory
 * listing after edits. Edits must change only the affected line and keep line endings, comments
 * and permissions. A failed write must leave the original file and no extra file behind. Failure
 * cases run in a forked child so file limits and user changes stay out of the test runner, and the
 * last case drives the process-wide ini functions.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniEditor.h"
#include "TempDir.h"

namespace {

class IniEditorTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_.File("settings.ini"); }
    void LoadText(const std::string& content)
    {
        TempDir::WriteFile(Path(), content);
        // ASSERT in a void helper ends only the helper, so a failed load is reported but the
        // calling test keeps running.
        ASSERT_EQ(1, editor_.Load(Path().c_str()));
    }
    std::string FileText() const { return TempDir::ReadFile(Path()); }
    std::string Get(const char* section, const char* key, int size = 256)
    {
        // size counts the whole buffer including the terminator, so a size of 5 leaves room for
        // four characters.
        std::vector<char> buffer(static_cast<size_t>(size));
        editor_.GetValue(section, key, buffer.data(), size, "<default>");
        // The string stops at the first NUL that GetValue wrote.
        return buffer.data();
    }
    std::vector<std::string> DirectoryEntries(const std::string& path) const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        // When opendir fails the loop never runs and an empty list comes back.
        while (dirent* entry = dir ? readdir(dir) : nullptr) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        if (dir) {
            closedir(dir);
        }
        return names;
    }
    // Runs body in a child process; its result comes back as the exit code.
    static int InChild(const std::function<int()>& body)
    {
        pid_t pid = fork();
        // The child leaves through _exit, which skips atexit handlers and the stdio flushing
        // inherited from the test process.
        if (pid == 0) {
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal reports -1; an exit code carries only 0 to 255, so bodies
        // return small numbers such as 10 plus a 0 or 1 result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir dir_;
    IniEditor editor_;
};

TEST_F(IniEditorTest, ReadsKeysCaseInsensitivelyWithinTheirSection)
{
    // top comes before any header and so belongs to the null section. The indented RunMode line
    // with a trailing comment reads as 1, and the same key in another section stays separate.
    LoadText("top = 0\n[Application]\n  RunMode = 1 ; 0 master, 1 slave\nslaverallow=0\n[Other]\nRunMode = 9\n");
    EXPECT_EQ("1", Get("application", "RUNMODE"));
    EXPECT_EQ("0", Get("APPLICATION", "SlaverAllow"));
    EXPECT_EQ("9", Get("Other", "RunMode"));
    EXPECT_EQ("0", Get(nullptr, "top"));
    // RunMode exists only inside sections, so a null-section lookup does not find it.
    EXPECT_EQ("<default>", Get(nullptr, "RunMode"));
    EXPECT_EQ("<default>", Get("Missing", "RunMode"));
}

TEST_F(IniEditorTest, MissingOrEmptyValueGivesDefaultAndResultZero)
{
    LoadText("[A]\nempty =\n");
    char buffer[16];
    // An empty value counts as missing: the result is 0 and the default is copied out.
    EXPECT_EQ(0, editor_.GetValue("A", "empty", buffer, sizeof(buffer), "dflt"));
    EXPECT_STREQ("dflt", buffer);
    // A null default gives an empty string.
    EXPECT_EQ(0, editor_.GetValue("A", "absent", buffer, sizeof(buffer), nullptr));
    EXPECT_STREQ("", buffer);
}

TEST_F(IniEditorTest, ValuesAndDefaultsAreCutToTheCallersBuffer)
{
    LoadText("[A]\nlong = 0123456789abcdef\n");
    // A size of 5 keeps 0123 plus the terminator.
    EXPECT_EQ("0123", Get("A", "long", 5));
    char buffer[4];
    EXPECT_EQ(0, editor_.GetValue("A", "absent", buffer, sizeof(buffer), "a long default"));
    // The default is cut the same way: three characters in a four-byte buffer.
    EXPECT_STREQ("a l", buffer);
    // With a null buffer and size 0 the result still reports that the key exists, and nothing is
    // copied.
    EXPECT_EQ(1, editor_.GetValue("A", "long", nullptr, 0, nullptr));
}

TEST_F(IniEditorTest, CommentCharactersInsideQuotesArePartOfTheValue)
{
    LoadText("[A]\nq = \"a;b#c\" ; real comment\ns = 'x' # c\nplain = a;b\n");
    char buffer[64];
    // GetValue returns the quoted text whole, quotes included, because the semicolon and hash
    // inside the quotes are not comments.
    EXPECT_EQ("\"a;b#c\"", Get("A", "q"));
    // GetString strips the surrounding quotes, double or single.
    EXPECT_EQ(1, editor_.GetString("A", "q", buffer, sizeof(buffer), ""));
    EXPECT_STREQ("a;b#c", buffer);
    editor_.GetString("A", "s", buffer, sizeof(buffer), "");
    EXPECT_STREQ("x", buffer);
    // Without quotes, the semicolon starts a comment.
    EXPECT_EQ("a", Get("A", "plain"));
}

TEST_F(IniEditorTest, IntegersAndDoubles)
{
    LoadText("[A]\nhex = 0x10\noct = 010\ndec = -7\nword = abc\nreal = 2.5\n");
    EXPECT_EQ(16, editor_.GetInt("A", "hex", 0));
    EXPECT_EQ(8, editor_.GetInt("A", "oct", 0));
    EXPECT_EQ(-7, editor_.GetInt("A", "dec", 0));
    // A value with no digits gives the default, just as an absent key does.
    EXPECT_EQ(3, editor_.GetInt("A", "word", 3));
    EXPECT_EQ(3, editor_.GetInt("A", "absent", 3));
    EXPECT_DOUBLE_EQ(2.5, editor_.GetDouble("A", "real", 0));
}

TEST_F(IniEditorTest, ContentOf1024CharactersIsNeitherKeyNorSection)
{
    // 'big = ' plus 1020 characters makes a 1026-character line, so big is not found, while the
    // next line is still read.
    LoadText("[A]\nbig = " + std::string(1020, 'x') + "\nsmall = 1\n");
    EXPECT_EQ("<default>", Get("A", "big"));
    EXPECT_EQ("1", Get("A", "small"));
}

struct EndingCase {
    const char* name;
    const char* end;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class IniEditorLineEndTest : public IniEditorTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(IniEditorLineEndTest, EveryLineEndSeparatesLinesAndSurvivesAnEdit)
{
    // The same ending goes between every pair of lines and after the last one.
    const std::string e = GetParam().end;
    LoadText("[A]" + e + "k = 1 ; keep" + e + "j = 2" + e + "[B]" + e + "k = 3" + e);
    EXPECT_EQ("1", Get("A", "k"));
    EXPECT_EQ("2", Get("A", "j"));
    EXPECT_EQ("3", Get("B", "k"));
    ASSERT_EQ(1, editor_.SetString("A", "k", "5"));
    // The rewritten line keeps its comment, and the file keeps its original ending, even a lone CR
    // or LF followed by CR.
    EXPECT_EQ("[A]" + e + "k = 5 ; keep" + e + "j = 2" + e + "[B]" + e + "k = 3" + e, FileText());
}

INSTANTIATE_TEST_SUITE_P(Endings, IniEditorLineEndTest,
                         ::testing::Values(EndingCase{"LF", "\n"}, EndingCase{"CRLF", "\r\n"}, EndingCase{"CR", "\r"},
                                           EndingCase{"LFCR", "\n\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EditCase {
    const char* name;
    // before is the text loaded and after the exact file text expected once SetString has run; a
    // null section, key or value is passed through unchanged.
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class IniEditorSetTest : public IniEditorTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(IniEditorSetTest, RewritesOnlyWhatTheEditNeeds)
{
    LoadText(GetParam().before);
    ASSERT_EQ(1, editor_.SetString(GetParam().section, GetParam().key, GetParam().value));
    EXPECT_EQ(GetParam().after, FileText());
    // The held text follows the file.
    IniEditor fresh;
    ASSERT_EQ(1, fresh.Load(Path().c_str()));
    EXPECT_EQ(fresh.Text(), editor_.Text());
}

// A replaced line loses its leading indent but keeps the spacing and comment after the old value,
// and the key takes the caller's spelling. A new key goes right after the last key line of its
// section, before blank and comment lines, and a last line without an ending gets one. A missing
// section is appended after a blank line, and a null section puts the key before the first header.
// A null value removes the whole line, comment included, and changes nothing when the key is
// absent.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniEditorSetTest,
    ::testing::Values(
        EditCase{"ReplaceKeepsComment", "[Application]\n  RunMode = 1   ; mode\nX = 1\n", "Application", "RunMode", "0",
                 "[Application]\nRunMode = 0   ; mode\nX = 1\n"},
        EditCase{"ReplaceMatchesCase", "[APPLICATION]\nfirmwarever=3\n", "Application", "FirmwareVer", "5",
                 "[APPLICATION]\nFirmwareVer = 5\n"},
        EditCase{"InsertAfterLastKeyOfSection", "[A]\nk1 = 1\n\n; note\n[B]\nk2 = 2\n", "A", "k3", "3",
                 "[A]\nk1 = 1\nk3 = 3\n\n; note\n[B]\nk2 = 2\n"},
        EditCase{"InsertAfterBareHeader", "[A]\n[B]\nk = 1\n", "A", "x", "1", "[A]\nx = 1\n[B]\nk = 1\n"},
        EditCase{"InsertAfterLastLineWithoutEnd", "[A]\nk1 = 1", "A", "k2", "2", "[A]\nk1 = 1\nk2 = 2\n"},
        EditCase{"AppendMissingSection", "[A]\nk = 1\n", "QHB", "UpgradeState", "1",
                 "[A]\nk = 1\n\n[QHB]\nUpgradeState = 1\n"},
        EditCase{"NullSectionInsertsBeforeFirstHeader", "[A]\nk = 1\n", nullptr, "top", "1", "top = 1\n[A]\nk = 1\n"},
        EditCase{"NullValueDeletesTheLine", "[A]\nk = 1 ; c\nj = 2\n", "A", "k", nullptr, "[A]\nj = 2\n"},
        EditCase{"NullValueOnMissingKeyChangesNothing", "[A]\nj = 2\n", "A", "k", nullptr, "[A]\nj = 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniEditorTest, SetIntFormatsByBase)
{
    LoadText("[A]\n");
    // Base 8 writes a leading 0 and base 16 a leading 0x, so GetInt reads both back as the same
    // numbers.
    editor_.SetInt("A", "oct", 8, 8);
    editor_.SetInt("A", "hex", 255, 16);
    editor_.SetInt("A", "dec", -3, 10);
    EXPECT_EQ("[A]\noct = 010\nhex = 0xff\ndec = -3\n", FileText());
    EXPECT_EQ(8, editor_.GetInt("A", "oct", 0));
    EXPECT_EQ(255, editor_.GetInt("A", "hex", 0));
}

TEST_F(IniEditorTest, ValuesThatWouldAddLinesAreRefused)
{
    const std::string original = "[A]\nk = 1\n";
    LoadText(original);
    // Each of these calls returns 0: a value with a newline, a key with '=', a section with ']'
    // and a newline, and an 1100-character value.
    EXPECT_EQ(0, editor_.SetString("A", "k", "1\n[Injected]\nx = 1"));
    EXPECT_EQ(0, editor_.SetString("A", "k=j", "1"));
    EXPECT_EQ(0, editor_.SetString("A]\n[B", "k", "1"));
    EXPECT_EQ(0, editor_.SetString("A", "k", std::string(1100, 'x').c_str()));
    // None of the refused calls touched the file.
    EXPECT_EQ(original, FileText());
}

TEST_F(IniEditorTest, NothingLoadedMeansNothingWritten)
{
    // SetString before any Load fails.
    EXPECT_EQ(0, editor_.SetString("A", "k", "1"));
    EXPECT_EQ(0, editor_.Load(dir_.File("absent.ini").c_str()));
    EXPECT_EQ(0, editor_.SetInt("Application", "FirmwareVer", 5, 10));
    // The failed SetInt did not create the file that was never loaded.
    EXPECT_EQ(-1, access(dir_.File("absent.ini").c_str(), F_OK));
}

TEST_F(IniEditorTest, FailedLoadDropsTheEarlierFile)
{
    TempDir::WriteFile(dir_.File("upgradeinfo.ini"), "[QHB]\nUpgradeState = 1\n");
    ASSERT_EQ(1, editor_.Load(dir_.File("upgradeinfo.ini").c_str()));
    // A failed Load leaves nothing loaded rather than the earlier file, so the later SetInt fails
    // and upgradeinfo.ini stays as written.
    EXPECT_EQ(0, editor_.Load(dir_.File("settings-missing.ini").c_str()));
    EXPECT_EQ(0, editor_.SetInt("Application", "FirmwareVer", 5, 10));
    EXPECT_EQ("[QHB]\nUpgradeState = 1\n", TempDir::ReadFile(dir_.File("upgradeinfo.ini")));
}

TEST_F(IniEditorTest, FileNameLongerThan255CharactersLoadsNothing)
{
    // The full path is the directory, a slash and enough n's to make 256 characters: dir size + 1
    // + (255 - dir size).
    std::string name = dir_.path() + "/" + std::string(255 - dir_.path().size(), 'n');
    TempDir::WriteFile(name, "[A]\nk = 1\n");
    EXPECT_EQ(0, editor_.Load(name.c_str()));
    EXPECT_FALSE(editor_.IsLoaded());
}

TEST_F(IniEditorTest, RewriteKeepsPermissionsAndLeavesNoTemporaryFile)
{
    LoadText("[A]\nk = 1\n");
    // After the rewrite the file must still carry the mode set here, 0640.
    chmod(Path().c_str(), 0640);
    ASSERT_EQ(1, editor_.SetString("A", "k", "2"));
    struct stat st;
    ASSERT_EQ(0, stat(Path().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // Only settings.ini remains, so the rewrite left no temporary file beside it.
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, DirectoryEntries(dir_.path()));
}

TEST_F(IniEditorTest, WriteCutShortLeavesTheOriginalWhole)
{
    const std::string original = "[Application]\nRunMode = 1\n" + std::string(2000, '#') + "\n";
    LoadText(original);
    // The file size limit makes the write of the new content fail part way,
    // as a full disk would.
    int result = InChild([this] {
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        // The 1024-byte limit is below the size of the new content, over 2000 bytes, so the write
        // stops part way.
        setrlimit(RLIMIT_FSIZE, &limit);
        // 10 plus the result gives 10 when SetString failed and 11 when it succeeded, apart from
        // the -1 of a killed child.
        return 10 + editor_.SetString("Application", "RunMode", "0");
    });
    EXPECT_EQ(10, result);
    EXPECT_EQ(original, FileText());
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, DirectoryEntries(dir_.path()));
}

TEST_F(IniEditorTest, ReadOnlyDirectoryFailsTheWriteAndKeepsTheOriginal)
{
    const std::string ro = dir_.File("ro");
    const std::string path = ro + "/settings.ini";
    const std::string original = "[Application]\nRunMode = 1\n";
    ASSERT_EQ(0, mkdir(ro.c_str(), 0755));
    TempDir::WriteFile(path, original);
    chmod(path.c_str(), 0644);
    chmod(ro.c_str(), 0555);
    // Makes the temporary directory searchable so the unprivileged child can reach ro.
    chmod(dir_.path().c_str(), 0755);
    int result = InChild([&path] {
        // root writes anywhere, so the write runs as an unprivileged user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 99;
        }
        IniEditor editor;
        if (editor.Load(path.c_str()) != 1) {
            return 98;
        }
        return 10 + editor.SetString("Application", "RunMode", "0");
    });
    chmod(ro.c_str(), 0755);
    // 10 means SetString returned 0, because the edit could not be written inside the read-only
    // ro.
    EXPECT_EQ(10, result);
    EXPECT_EQ(original, TempDir::ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, DirectoryEntries(ro));
}

TEST_F(IniEditorTest, ProcessWideFunctionsRewriteRunMode)
{
    TempDir::WriteFile(Path(), "[Application]\nRunMode = 0\nSlaverAllow = 1 ; master\n");
    // iniFileLoad and the other ini functions share one process-wide editor, so this load picks
    // the file that the calls below change.
    ASSERT_EQ(1, iniFileLoad(Path().c_str()));
    EXPECT_EQ(1, iniSetInt("Application", "RunMode", 1, 10));
    EXPECT_EQ(1, iniSetInt("Application", "SlaverAllow", 0, 10));
    EXPECT_EQ(1, iniGetInt("Application", "RunMode", 0));
    char buffer[8];
    EXPECT_EQ(1, iniGetString("Application", "SlaverAllow", buffer, sizeof(buffer), ""));
    EXPECT_STREQ("0", buffer);
    EXPECT_EQ("[Application]\nRunMode = 1\nSlaverAllow = 0 ; master\n", FileText());
    // After iniFileFree nothing is loaded, so sets fail and gets give their default.
    iniFileFree();
    EXPECT_EQ(0, iniSetString("Application", "RunMode", "0"));
    EXPECT_DOUBLE_EQ(4.5, iniGetDouble("Application", "RunMode", 4.5));
}

} // namespace
