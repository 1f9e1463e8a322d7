#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <filesystem>

#include "tests/support/testlib.h"
#include "support/fname.h"
#include "support/fs.h"

namespace {

std::string file_text(const std::string& path) { return ktest::text_of(ktest::read_file(path)); }

constexpr int kRead = kModeRead | kModeBinary;      // 17
constexpr int kUpdate = kModeUpdate | kModeBinary;  // 20
constexpr int kCreate = kModeWrite | kModeBinary;   // 18

void write_file(const std::string& path, const std::string& bytes) { ktest::write_file(path, std::string_view(bytes)); }

std::string numbered_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
    return s;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

class FsTest : public ::testing::Test {
protected:
    ktest::TempDir dir;
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // Every test leaves the table as it found it: no file open through it.
    void TearDown() override {
        for (int s = kFirstFileSlot; s < kSlotCount; ++s)
            if (fs_check(s) == 0) {
                EXPECT_EQ(fs_close(s), 0) << "slot " << s << " left open";
            }
    }
};

TEST_F(FsTest, FifteenFilesOpenThenRefusedThoughSlotsAreEmpty) {
    std::vector<int> slots;
    for (int i = 0; i < 16; ++i) write_file(at("f" + std::to_string(i)), "x");
    for (int i = 0; i < 15; ++i) {
        const int s = fs_open(at("f" + std::to_string(i)).c_str(), kRead);
        ASSERT_EQ(s, kFirstFileSlot + i);
        slots.push_back(s);
    }
    EXPECT_EQ(fs_open(at("f15").c_str(), kRead), -1);
    EXPECT_EQ(fs_open(at("new").c_str(), kCreate), -1);
    EXPECT_FALSE(exists(at("new")));   // a refused create makes no file
    for (int s = 20; s < kSlotCount; ++s) EXPECT_EQ(fs_check(s), -1) << s;

    ASSERT_EQ(fs_close(9), 0);
    ASSERT_EQ(fs_close(12), 0);
    EXPECT_EQ(fs_open(at("f15").c_str(), kRead), 9);   // the lowest free slot
    EXPECT_EQ(fs_open(at("f15").c_str(), kRead), 12);
    EXPECT_EQ(fs_open(at("f15").c_str(), kRead), -1);
}

TEST_F(FsTest, ClosedSlotIsReusedByTheNextOpen) {
    write_file(at("a"), "first file");
    write_file(at("b"), "second");
    const int a = fs_open(at("a").c_str(), kRead);
    ASSERT_EQ(a, 5);
    ASSERT_EQ(fs_close(a), 0);
    EXPECT_EQ(fs_check(5), -1);
    EXPECT_EQ(fs_close(5), -1);   // closing twice fails
    const int b = fs_open(at("b").c_str(), kRead);
    ASSERT_EQ(b, 5);
    char buf[16] = {};
    EXPECT_EQ(fs_tell(b), 0);
    EXPECT_EQ(fs_read(b, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
}

TEST_F(FsTest, FailedOpenLeavesTheSlotFree) {
    EXPECT_EQ(fs_open(at("missing").c_str(), kRead), -1);
    EXPECT_EQ(fs_open(at("missing").c_str(), kUpdate), -1);
    EXPECT_EQ(fs_open(at("missing").c_str(), kModeRead), -1);
    EXPECT_EQ(fs_open(at("nodir/x").c_str(), kCreate), -1);
    EXPECT_EQ(fs_open(dir.path().c_str(), kRead), -1);   // a directory is no file
    EXPECT_EQ(fs_open(nullptr, kRead), -1);
    EXPECT_FALSE(exists(at("missing")));
    write_file(at("there"), "y");
    EXPECT_EQ(fs_open(at("there").c_str(), kRead), 5);
}

TEST_F(FsTest, ShortReadAtEndOfFile) {
    const std::string content = numbered_bytes(612);
    write_file(at("t"), content);
    const int s = fs_open(at("t").c_str(), kRead);
    ASSERT_GE(s, 0);
    ASSERT_EQ(fs_seek(s, 512, Whence::Start), 512);
    std::vector<char> buf(512);
    EXPECT_EQ(fs_read(s, buf.data(), 512), 100);
    EXPECT_EQ(std::string(buf.data(), 100), content.substr(512));
    EXPECT_EQ(fs_tell(s), 612);
    EXPECT_EQ(fs_read(s, buf.data(), 512), 0);
    EXPECT_EQ(fs_tell(s), 612);
    // The stream is still usable after reaching the end.
    ASSERT_EQ(fs_seek(s, 0, Whence::Start), 0);
    EXPECT_EQ(fs_read(s, buf.data(), 8), 8);
    EXPECT_EQ(std::string(buf.data(), 8), content.substr(0, 8));
    // An empty file reads nothing.
    write_file(at("empty"), "");
    const int e = fs_open(at("empty").c_str(), kRead);
    EXPECT_EQ(fs_read(e, buf.data(), 512), 0);
    EXPECT_EQ(fs_size(e), 0);
}

TEST_F(FsTest, SeekFromTheThreeOrigins) {
    const std::string content = numbered_bytes(1000);
    write_file(at("t"), content);
    const int s = fs_open(at("t").c_str(), kRead);
    ASSERT_GE(s, 0);
    char head[8];
    ASSERT_EQ(fs_seek(s, 100, Whence::Start), 100);
    ASSERT_EQ(fs_read(s, head, 8), 8);
    EXPECT_EQ(fs_tell(s), 108);
    // Stepping back over a block header just read, as the memo engine does.
    EXPECT_EQ(fs_seek(s, -8, Whence::Current), 100);
    EXPECT_EQ(fs_tell(s), 100);
    char again[8];
    ASSERT_EQ(fs_read(s, again, 8), 8);
    EXPECT_EQ(std::memcmp(head, again, 8), 0);
    EXPECT_EQ(std::string(head, 8), content.substr(100, 8));
    EXPECT_EQ(fs_seek(s, 10, Whence::Current), 118);
    EXPECT_EQ(fs_seek(s, 0, Whence::End), 1000);
    EXPECT_EQ(fs_seek(s, -10, Whence::End), 990);
    EXPECT_EQ(fs_seek(s, 5000, Whence::Start), 5000);   // past the end is allowed
    EXPECT_EQ(fs_read(s, head, 8), 0);
}

TEST_F(FsTest, FailedSeekKeepsThePosition) {
    write_file(at("t"), numbered_bytes(1000));
    const int s = fs_open(at("t").c_str(), kRead);
    ASSERT_EQ(fs_seek(s, 300, Whence::Start), 300);
    EXPECT_EQ(fs_seek(s, -1, Whence::Start), -1);
    EXPECT_EQ(fs_tell(s), 300);
    EXPECT_EQ(fs_seek(s, -301, Whence::Current), -1);
    EXPECT_EQ(fs_tell(s), 300);
    EXPECT_EQ(fs_seek(s, -1001, Whence::End), -1);
    EXPECT_EQ(fs_tell(s), 300);
    char c;
    ASSERT_EQ(fs_read(s, &c, 1), 1);   // the stream still reads from 300
    EXPECT_EQ(c, numbered_bytes(1000)[300]);
    EXPECT_EQ(fs_seek(kSlotStdin, 0, Whence::Start), -1);   // no seeking on a pipe or terminal
    // Positions are 32-bit: one beyond the largest fails and keeps the old one.
    EXPECT_EQ(fs_seek(s, INT32_MAX, Whence::Start), INT32_MAX);
    EXPECT_EQ(fs_seek(s, 1, Whence::Current), -1);
    EXPECT_EQ(fs_tell(s), INT32_MAX);
}

TEST_F(FsTest, SizeLeavesThePositionAlone) {
    write_file(at("t"), numbered_bytes(4321));
    const int s = fs_open(at("t").c_str(), kUpdate);
    ASSERT_EQ(fs_seek(s, 37, Whence::Start), 37);
    EXPECT_EQ(fs_size(s), 4321);
    EXPECT_EQ(fs_tell(s), 37);
    char c;
    ASSERT_EQ(fs_read(s, &c, 1), 1);
    EXPECT_EQ(c, numbered_bytes(4321)[37]);
    // Bytes still in the buffer count toward the size.
    ASSERT_EQ(fs_seek(s, 0, Whence::End), 4321);
    ASSERT_EQ(fs_write(s, "tail", 4), 4);
    ASSERT_EQ(fs_seek(s, 10, Whence::Start), 10);
    EXPECT_EQ(fs_size(s), 4325);
    EXPECT_EQ(fs_tell(s), 10);
}

TEST_F(FsTest, EveryOperationOnABadSlotFails) {
    write_file(at("t"), "abc");
    const int closed = fs_open(at("t").c_str(), kUpdate);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(fs_close(closed), 0);
    char buf[4] = {};
    for (int slot : {40, 41, -1, -40, 1000, 39, 20, closed}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(fs_check(slot), -1);
        EXPECT_EQ(fs_read(slot, buf, 1), -1);
        EXPECT_EQ(fs_write(slot, "x", 1), -1);
        EXPECT_EQ(fs_seek(slot, 0, Whence::Start), -1);
        EXPECT_EQ(fs_tell(slot), -1);
        EXPECT_EQ(fs_size(slot), -1);
        EXPECT_EQ(fs_close(slot), -1);
    }
    EXPECT_EQ(file_text(at("t")), "abc");
    for (int slot = 0; slot < kFirstFileSlot; ++slot) EXPECT_EQ(fs_check(slot), 0) << slot;
}

TEST_F(FsTest, StandardErrorIsSlotTwoWithoutAnyOpen) {
    const ktest::RunResult r = ktest::run_in_child([] {
        if (fs_write(kSlotStderr, "to stderr", 9) != 9) std::exit(5);
        if (fs_write(kSlotStdout, "to stdout", 9) != 9) std::exit(6);
        if (fs_tell(kSlotStderr) != 9) std::exit(7);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "to stderr");
    EXPECT_EQ(r.out, "to stdout");
}

TEST_F(FsTest, ReadLineTakesOneAnswerAtATime) {
    const std::string input = at("answers");
    write_file(input, "120\n\n  7 \r\nlast without end");
    const ktest::RunResult r = ktest::run_in_child([&] {
        const int in = ::open(input.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) std::exit(5);
        std::string line;
        for (;;) {
            const int got = fs_read_line(kSlotStdin, line);
            fs_printf(kSlotStdout, "%d[%s]", got, line.c_str());
            if (got != 1) break;
        }
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1[120]1[]1[  7 \r]1[last without end]0[]");
}

TEST_F(FsTest, AccessModesAreKept) {
    write_file(at("ro"), "read only");
    const int ro = fs_open(at("ro").c_str(), kRead);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(fs_write(ro, "XX", 2), -1);
    EXPECT_EQ(fs_tell(ro), 0);
    char buf[9];
    EXPECT_EQ(fs_read(ro, buf, 9), 9);   // the failed write left the stream usable
    EXPECT_EQ(std::string(buf, 9), "read only");
    ASSERT_EQ(fs_close(ro), 0);
    EXPECT_EQ(file_text(at("ro")), "read only");

    write_file(at("w"), "old content that goes");
    const int w = fs_open(at("w").c_str(), kCreate);   // create truncates
    ASSERT_GE(w, 0);
    EXPECT_EQ(fs_size(w), 0);
    EXPECT_EQ(fs_write(w, "new", 3), 3);
    ASSERT_EQ(fs_seek(w, 0, Whence::Start), 0);
    EXPECT_EQ(fs_read(w, buf, 3), -1);   // write only
    EXPECT_EQ(fs_tell(w), 0);
    ASSERT_EQ(fs_close(w), 0);
    EXPECT_EQ(file_text(at("w")), "new");

    write_file(at("u"), "0123456789");
    const int u = fs_open(at("u").c_str(), kUpdate);   // update keeps the content
    ASSERT_GE(u, 0);
    EXPECT_EQ(fs_size(u), 10);
    ASSERT_EQ(fs_seek(u, 4, Whence::Start), 4);
    EXPECT_EQ(fs_write(u, "ab", 2), 2);
    EXPECT_EQ(fs_read(u, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "67");
    ASSERT_EQ(fs_close(u), 0);
    EXPECT_EQ(file_text(at("u")), "0123ab6789");

    // Text mode reads the same bytes on this system.
    const int t = fs_open(at("u").c_str(), kModeRead);
    ASSERT_GE(t, 0);
    EXPECT_EQ(fs_read(t, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
}

TEST_F(FsTest, WritesReachTheFileAtClose) {
    const int s = fs_open(at("c").c_str(), kCreate);
    ASSERT_GE(s, 0);
    ASSERT_EQ(fs_write(s, "header", 6), 6);
    ASSERT_EQ(fs_seek(s, 100, Whence::Start), 100);
    ASSERT_EQ(fs_write(s, "record", 6), 6);
    ASSERT_EQ(fs_close(s), 0);
    std::string expected = "header" + std::string(94, '\0') + "record";
    EXPECT_EQ(file_text(at("c")), expected);
}

// Counts are not cut to 16 bits: 70,001 bytes is 4,465 more than 65,535.
TEST_F(FsTest, TransfersLongerThan65535BytesMoveEveryByte) {
    const std::string bytes = numbered_bytes(70001);
    const int w = fs_open(at("long").c_str(), kCreate);
    ASSERT_GE(w, 0);
    ASSERT_EQ(fs_write(w, bytes.data(), bytes.size()), 70001);
    EXPECT_EQ(fs_tell(w), 70001);
    const std::string text(70000, 'p');
    ASSERT_EQ(fs_printf(w, "%s", text.c_str()), 70000);   // the formatted path too
    ASSERT_EQ(fs_close(w), 0);
    EXPECT_EQ(file_text(at("long")), bytes + text);

    const int r = fs_open(at("long").c_str(), kRead);
    ASSERT_GE(r, 0);
    std::vector<char> got(70001);
    ASSERT_EQ(fs_read(r, got.data(), got.size()), 70001);
    EXPECT_EQ(std::string(got.data(), got.size()), bytes);
    std::vector<uint8_t> spare(70001);
    const uint8_t* data = nullptr;
    ASSERT_EQ(fs_seek(r, 1, Whence::Start), 1);
    ASSERT_EQ(fs_view(r, spare.data(), spare.size(), &data), 70001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 70001), bytes.substr(1) + "p");
    // A count whose result could not be told is refused before any byte moves.
    EXPECT_EQ(fs_read(r, got.data(), kMaxTransfer + 1), -1);
    EXPECT_EQ(fs_tell(r), 70002);
    ASSERT_EQ(fs_close(r), 0);
}

TEST_F(FsTest, WritesReachTheFileAtProcessExit) {
    const std::string path = at("exit");
    const std::string big = numbered_bytes(70000);
    const ktest::RunResult r = ktest::run_in_child([&] {
        const int s = fs_open(path.c_str(), kCreate);
        if (s < 0) std::exit(5);
        if (fs_write(s, big.data(), 60000) != 60000) std::exit(6);
        if (fs_write(s, big.data() + 60000, 10000) != 10000) std::exit(6);
        if (fs_seek(s, 3, Whence::Start) != 3 || fs_write(s, "ABC", 3) != 3) std::exit(7);
        // no close: the ordinary exit writes the buffer out
    });
    EXPECT_EQ(r.status, 0);
    std::string expected = big;
    expected.replace(3, 3, "ABC");
    EXPECT_EQ(file_text(path), expected);
}

// Names ignore ASCII case when a file is opened for reading or update.
TEST_F(FsTest, OpenFindsTheNameIgnoringCase) {
    write_file(at("sales.dbt"), "memo file");
    for (int mode : {kRead, kUpdate, kModeRead}) {
        const int s = fs_open(at("sales.DBT").c_str(), mode);
        ASSERT_GE(s, 0) << mode;
        char buf[9];
        EXPECT_EQ(fs_read(s, buf, 9), 9);
        EXPECT_EQ(std::string(buf, 9), "memo file");
        ASSERT_EQ(fs_close(s), 0);
    }
    // An update through the other case changes that file and makes no other.
    const int u = fs_open(at("SALES.dbt").c_str(), kUpdate);
    ASSERT_GE(u, 0);
    ASSERT_EQ(fs_write(u, "MEMO", 4), 4);
    ASSERT_EQ(fs_close(u), 0);
    EXPECT_EQ(file_text(at("sales.dbt")), "MEMO file");
    EXPECT_FALSE(exists(at("SALES.dbt")));
    // A relative name without directory is looked up in the working directory.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const int rel = fs_open("SALES.DBT", kRead);
    std::filesystem::current_path(cwd);
    EXPECT_GE(rel, 0);
}

TEST_F(FsTest, SeveralCaseMatchesTakeTheFirstInByteOrder) {
    write_file(at("sales.dbt"), "lower");
    write_file(at("Sales.dbt"), "title");
    write_file(at("SALES.DBT"), "upper");
    write_file(at("sales.dbtx"), "longer");
    auto content_via = [&](const std::string& name) {
        const int s = fs_open(at(name).c_str(), kRead);
        if (s < 0) return std::string("<none>");
        char buf[16];
        const int n = fs_read(s, buf, sizeof buf);
        fs_close(s);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    };
    EXPECT_EQ(content_via("sAles.Dbt"), "upper");   // "SALES.DBT" < "Sales.dbt" < "sales.dbt"
    EXPECT_EQ(content_via("sales.dbt"), "lower");   // an exact name wins
    EXPECT_EQ(content_via("Sales.dbt"), "title");
    EXPECT_EQ(content_via("SALES.DBTX"), "longer");
    EXPECT_EQ(content_via("sales.db"), "<none>");   // the whole name must match
}

// The name as given, then its extension in lower case, then the first match in
// byte order: a stale upper-case copy beside a table's own lower-case memo file
// is not taken for it.  fs_name tells the file opened.
TEST_F(FsTest, LowerCaseExtensionComesBeforeOtherCaseMatches) {
    write_file(at("t.fpt"), "own");
    write_file(at("T.FPT"), "stale");
    write_file(at("T.fpt"), "third");
    struct Case {
        const char* given;
        const char* opened;
        const char* content;
    };
    const Case cases[] = {
        {"t.FPT", "t.fpt", "own"},     // lower-case extension, although T.FPT sorts first
        {"T.FPT", "T.FPT", "stale"},   // the exact name
        {"T.Fpt", "T.fpt", "third"},   // the extension in lower case
        {"t.Fpt", "t.fpt", "own"},
        {"tT.FPT", "", ""},            // nothing matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const int s = fs_open(at(c.given).c_str(), kRead);
        if (c.opened[0] == '\0') {
            EXPECT_EQ(s, -1);
            EXPECT_EQ(fs_errno(), ENOENT);
            continue;
        }
        ASSERT_GE(s, 0);
        EXPECT_EQ(std::string(fs_name(s)), at(c.opened));
        char buf[8];
        const int32_t n = fs_read(s, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.content);
        ASSERT_EQ(fs_close(s), 0);
    }
    // Every match ignoring case, in byte order, with the directory as given.
    EXPECT_EQ(fs_case_matches(at("t.FPT")), (std::vector<std::string>{at("T.FPT"), at("T.fpt"), at("t.fpt")}));
    EXPECT_TRUE(fs_case_matches(at("u.fpt")).empty());
    EXPECT_TRUE(fs_case_matches(at("nodir/t.fpt")).empty());
}

// A failed open, delete or rename keeps the system's reason; a refusal of the
// slot table itself has none.
TEST_F(FsTest, FailuresKeepTheSystemsReason) {
    EXPECT_EQ(fs_open(at("missing").c_str(), kRead), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    EXPECT_EQ(fs_open(at("folder").c_str(), kRead), -1);
    EXPECT_EQ(fs_errno(), EISDIR);
    EXPECT_EQ(fs_open(at("nodir/new").c_str(), kCreate), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    EXPECT_EQ(fs_remove(at("missing").c_str()), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    EXPECT_EQ(fs_rename(at("missing").c_str(), at("other").c_str()), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    EXPECT_EQ(fs_open(std::string(kMaxNameLength + 1, 'x').c_str(), kRead), -1);
    EXPECT_EQ(fs_errno(), 0);
    if (::geteuid() != 0) {   // the superuser reads every file
        write_file(at("locked"), "x");
        ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
        EXPECT_EQ(fs_open(at("locked").c_str(), kRead), -1);
        EXPECT_EQ(fs_errno(), EACCES);
    }
}

TEST_F(FsTest, CreationAndDeletionUseTheExactName) {
    write_file(at("sales.dbf"), "existing table");
    const int s = fs_open(at("SALES.DBF").c_str(), kCreate);
    ASSERT_GE(s, 0);
    ASSERT_EQ(fs_write(s, "new", 3), 3);
    ASSERT_EQ(fs_close(s), 0);
    EXPECT_EQ(file_text(at("sales.dbf")), "existing table");
    EXPECT_EQ(file_text(at("SALES.DBF")), "new");

    write_file(at("work.ndx"), "index");
    EXPECT_EQ(remove_file(at("WORK.NDX").c_str()), -1);
    EXPECT_TRUE(exists(at("work.ndx")));
    EXPECT_EQ(remove_file(at("work.ndx").c_str()), 0);
    EXPECT_FALSE(exists(at("work.ndx")));
    EXPECT_EQ(remove_file(at("work.ndx").c_str()), -1);

    write_file(at("from"), "moved");
    EXPECT_EQ(rename_file(at("from").c_str(), at("to").c_str()), 0);
    EXPECT_EQ(file_text(at("to")), "moved");
    EXPECT_EQ(rename_file(at("from").c_str(), at("to").c_str()), -1);
}

// Long names are held whole: a name of 4095 characters opens that very file, and
// a longer one fails instead of being cut to another file's name.
TEST_F(FsTest, NamesOfUpTo4095CharactersAreKeptWhole) {
    std::string path = dir.path();
    while (path.size() + 1 + 200 + 1 + 100 < kMaxNameLength) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path.size();
    }
    path += "/";
    const std::string name = path + std::string(kMaxNameLength - path.size(), 'n');
    ASSERT_EQ(name.size(), 4095u);
    const int c = fs_open(name.c_str(), kCreate);
    ASSERT_GE(c, 0);
    ASSERT_EQ(fs_write(c, "long", 4), 4);
    ASSERT_EQ(fs_close(c), 0);
    EXPECT_EQ(file_text(name), "long");

    // Names that share their first 4094 characters stay apart.
    std::string sibling = name;
    sibling.back() = 'm';
    write_file(sibling, "other");
    const int r = fs_open(sibling.c_str(), kRead);
    ASSERT_GE(r, 0);
    char buf[5];
    EXPECT_EQ(fs_read(r, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "other");
    ASSERT_EQ(fs_close(r), 0);

    // Case matching works at that length too.
    std::string upper = name;
    upper.back() = 'N';
    const int u = fs_open(upper.c_str(), kRead);
    EXPECT_GE(u, 0);
    if (u >= 0) {
        ASSERT_EQ(fs_close(u), 0);
    }

    // One character more fails, for every mode; cut at 4095 it would open `name`.
    const std::string longer = name + "n";
    for (int mode : {kRead, kUpdate, kCreate, kModeRead})
        EXPECT_EQ(fs_open(longer.c_str(), mode), -1) << mode;
    EXPECT_EQ(file_text(name), "long");
}

TEST_F(FsTest, FaultHookFailsTheOperationItNames) {
    write_file(at("t"), "abc");
    static FsOp failing;
    fs_set_fault_hook([](FsOp op) { return op == failing; });
    failing = FsOp::Open;
    EXPECT_EQ(fs_open(at("t").c_str(), kRead), -1);
    failing = FsOp::Read;
    const int s = fs_open(at("t").c_str(), kRead);
    ASSERT_EQ(s, 5);
    char c;
    EXPECT_EQ(fs_read(s, &c, 1), -1);
    EXPECT_EQ(fs_tell(s), 0);
    failing = FsOp::Seek;
    EXPECT_EQ(fs_seek(s, 1, Whence::Start), -1);
    fs_set_fault_hook(nullptr);
    EXPECT_EQ(fs_read(s, &c, 1), 1);
    EXPECT_EQ(c, 'a');
}

}  // namespace

namespace {

// A view gives the bytes fs_read would give, from the slot's buffer when they lie
// in it (no copy), else read into the spare bytes: across the end of the buffer,
// at the end of the file, after a write not yet sent to the file, and a failure.
TEST_F(FsTest, ViewGivesTheBytesAReadWould) {
    const std::string bytes = numbered_bytes(200000);
    write_file(at("v"), bytes);
    const int slot = fs_open(at("v").c_str(), kModeUpdate | kModeBinary);
    ASSERT_GE(slot, kFirstFileSlot);
    uint8_t spare[4096];
    const uint8_t* data = nullptr;
    auto seen = [&](int32_t n) { return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n)); };

    ASSERT_EQ(fs_seek(slot, 1000, Whence::Start), 1000);
    ASSERT_EQ(fs_view(slot, spare, 512, &data), 512);   // the first piece fills the buffer
    EXPECT_EQ(seen(512), bytes.substr(1000, 512));
    ASSERT_EQ(fs_view(slot, spare, 512, &data), 512);   // the next lies in it
    EXPECT_NE(data, spare);
    EXPECT_EQ(seen(512), bytes.substr(1512, 512));
    EXPECT_EQ(fs_tell(slot), 2024);
    // Pieces onward until one crosses the end of what the buffer holds.
    bool crossed = false;
    for (int32_t pos = 2024; pos + 4096 <= 200000; pos += 4096) {
        ASSERT_EQ(fs_view(slot, spare, 4096, &data), 4096);
        EXPECT_EQ(seen(4096), bytes.substr(static_cast<size_t>(pos), 4096)) << pos;
        crossed |= data == spare;
    }
    EXPECT_TRUE(crossed);
    ASSERT_EQ(fs_seek(slot, 199900, Whence::Start), 199900);
    EXPECT_EQ(fs_view(slot, spare, 512, &data), 100);
    EXPECT_EQ(seen(100), bytes.substr(199900));

    ASSERT_EQ(fs_seek(slot, 5000, Whence::Start), 5000);
    ASSERT_EQ(fs_write(slot, "written", 7), 7);
    ASSERT_EQ(fs_seek(slot, 4998, Whence::Start), 4998);
    ASSERT_EQ(fs_view(slot, spare, 11, &data), 11);
    EXPECT_EQ(seen(11), bytes.substr(4998, 2) + "written" + bytes.substr(5007, 2));
    {
        const ktest::FaultScope fail(FsOp::Read, 1);
        EXPECT_EQ(fs_view(slot, spare, 8, &data), -1);
    }
    ASSERT_EQ(fs_close(slot), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// A file opened for reading only is read through mappings of its pages once the
// reading goes on past its first windows; a page that another program cut from
// the file is a read error, never a signal.

namespace {

// Opens a file of n numbered bytes for reading and reads it in pieces up to
// upto, so that its window there is mapped.  Returns the slot.
int open_read_on(const std::string& path, size_t n, size_t upto) {
    write_file(path, numbered_bytes(n));
    const int s = fs_open(path.c_str(), kRead);
    std::vector<char> piece(4096);
    for (size_t at = 0; s >= 0 && at < upto; at += piece.size())
        if (fs_read(s, piece.data(), piece.size()) != static_cast<int32_t>(piece.size())) return -1;
    return s;
}

// After a fault the slot table is built anew, as a new process finds it.
struct FreshTable {
    ~FreshTable() { fs_reset(0, 1, 2); }
};

// The read failure of a lost page names path, with EIO.
void expect_failure_names(const std::string& path) {
    const char* name = nullptr;
    const char* context = nullptr;
    int error = 0;
    ASSERT_TRUE(fs_read_failure(&name, &context, &error));
    EXPECT_EQ(std::string(name), path);
    EXPECT_EQ(error, EIO);
}

// A read of slot s, open on path, fails with the read error of a lost page,
// which names the file; the slot still closes.
void expect_read_error_of(int s, const std::string& path) {
    char b[8];
    EXPECT_EQ(fs_read(s, b, sizeof b), -1);
    EXPECT_EQ(fs_errno(), EIO);
    expect_failure_names(path);
    EXPECT_EQ(fs_close(s), 0);
}

}  // namespace

TEST_F(FsTest, AMappedPageCutFromTheFileIsAReadError) {
    const FreshTable fresh;
    const std::string path = at("cut.dat");
    const int s = open_read_on(path, 1 << 20, 200000);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
    char b[16];
    ASSERT_EQ(fs_seek(s, 300000, Whence::Start), 300000);
    EXPECT_EQ(fs_read(s, b, sizeof b), -1);
    EXPECT_EQ(fs_errno(), EIO);
    // From then on every read, seek and write fails, standard output's too,
    // until the failure has been asked for its report.
    EXPECT_EQ(fs_seek(s, 0, Whence::Start), -1);
    EXPECT_EQ(fs_read(s, b, sizeof b), -1);
    EXPECT_EQ(fs_write(kSlotStdout, "", 0), -1);
    expect_failure_names(path);
    EXPECT_EQ(fs_write(kSlotStdout, "", 0), 0);
    EXPECT_EQ(fs_read(s, b, sizeof b), -1);
    EXPECT_EQ(fs_close(s), 0);
}

TEST_F(FsTest, AViewedPageCutLaterFailsTheNextCall) {
    const FreshTable fresh;
    const std::string path = at("view.dat");
    const int s = open_read_on(path, 1 << 20, 200000);
    ASSERT_GE(s, 0);
    ASSERT_EQ(fs_seek(s, 300000, Whence::Start), 300000);
    uint8_t spare[64];
    const uint8_t* data = nullptr;
    ASSERT_EQ(fs_view(s, spare, sizeof spare, &data), 64);
    ASSERT_NE(data, spare);   // a pointer into the mapping
    EXPECT_EQ(data[0], static_cast<uint8_t>(numbered_bytes(300001)[300000]));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    // The page is gone: what it reads as (zeros) is never taken, since the next
    // call fails.
    EXPECT_EQ(static_cast<const volatile uint8_t*>(data)[0], 0);
    EXPECT_EQ(fs_seek(s, 0, Whence::Start), -1);
    expect_read_error_of(s, path);
}

// Read in jumps (8-byte pieces far apart, in no order, as memo block headers
// with pointers in no block order are), a file gives the bytes a copy would,
// before and after it is mapped whole; a page cut from it then is the read error.
TEST_F(FsTest, AFileReadInJumpsGivesItsBytesAndACutIsAReadError) {
    const FreshTable fresh;
    const std::string path = at("jumps.dat");
    const size_t n = 3 << 20;
    const std::string bytes = numbered_bytes(n);
    write_file(path, bytes);
    const int s = fs_open(path.c_str(), kRead);
    ASSERT_GE(s, 0);
    uint32_t at = 12345;
    char b[8];
    for (int i = 0; i < 500; ++i) {
        at = (at * 1103515245u + 12345u) % static_cast<uint32_t>(n - sizeof b);
        ASSERT_EQ(fs_seek(s, static_cast<int32_t>(at), Whence::Start), static_cast<int32_t>(at));
        ASSERT_EQ(fs_read(s, b, sizeof b), 8) << i;
        ASSERT_EQ(std::string(b, 8), bytes.substr(at, 8)) << i;
    }
    // The last bytes and a read past the end, as with copies.
    ASSERT_EQ(fs_seek(s, static_cast<int32_t>(n - 4), Whence::Start), static_cast<int32_t>(n - 4));
    EXPECT_EQ(fs_read(s, b, sizeof b), 4);
    EXPECT_EQ(std::string(b, 4), bytes.substr(n - 4));
    // Mapped again by the next jump, then cut.
    ASSERT_EQ(fs_seek(s, 1 << 20, Whence::Start), 1 << 20);
    ASSERT_EQ(fs_read(s, b, sizeof b), 8);
    EXPECT_EQ(std::string(b, 8), bytes.substr(1 << 20, 8));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    ASSERT_EQ(fs_seek(s, 2 << 20, Whence::Start), 2 << 20);
    expect_read_error_of(s, path);
}

// A read at a position gives what a seek and a read give: the bytes, the
// count (short at the end of the file) and the position after them, the same
// inside one mapped window, across the end of one (4 MiB), in the copied
// windows of a file also open for writing, and after the end.  With the seam
// set it asks about the seek, then the read, and tells which one failed.
TEST_F(FsTest, ReadAtGivesWhatASeekAndAReadWould) {
    const size_t n = (5 << 20) + 100;
    const std::string bytes = numbered_bytes(n);
    write_file(at("at.dat"), bytes);
    for (const int mode : {kRead, kUpdate}) {
        SCOPED_TRACE(mode);
        const int s = fs_open(at("at.dat").c_str(), mode);
        ASSERT_GE(s, kFirstFileSlot);
        fs_set_read_stride(s, mode == kRead ? 4096 : 100);   // the read-ahead asks for other lines only
        char b[16];
        const auto read_at = [&](int64_t pos, size_t count) {
            SCOPED_TRACE(pos);
            const size_t want = pos >= static_cast<int64_t>(n) ? 0 : std::min(count, n - static_cast<size_t>(pos));
            std::memset(b, 0, sizeof b);
            ASSERT_EQ(fs_read_at(s, static_cast<int32_t>(pos), b, count), static_cast<int32_t>(want));
            EXPECT_EQ(std::string(b, want), bytes.substr(std::min(n, static_cast<size_t>(pos)), want));
            EXPECT_EQ(fs_tell(s), static_cast<int32_t>(pos + static_cast<int64_t>(want)));
        };
        // On through the file, as a scan reads its block headers, then across
        // the end of the first mapped window and of the file.
        for (int64_t pos = 0; pos < (5 << 20); pos += 4093) read_at(pos, 8);
        for (int64_t pos = (4 << 20) - 16; pos <= (4 << 20); ++pos) read_at(pos, 16);
        for (int64_t pos = static_cast<int64_t>(n) - 20; pos <= static_cast<int64_t>(n) + 4; ++pos) read_at(pos, 16);
        read_at(1 << 20, 8);   // back into a window given up
        // A peek gives the bytes where a window holds them whole, and leaves the
        // file standing after them; else it does nothing.
        const uint8_t* data = nullptr;
        for (const int32_t pos : {(1 << 20) + 8, (4 << 20) - 512, 4 << 20, static_cast<int32_t>(n) - 512}) {
            SCOPED_TRACE(pos);
            const int32_t got = fs_peek_at(s, pos, 512, &data);
            if (got == 0) {
                EXPECT_EQ(fs_read_at(s, pos, b, 16), 16);   // the whole way instead
                continue;
            }
            ASSERT_EQ(got, 512);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 512), bytes.substr(static_cast<size_t>(pos), 512));
            EXPECT_EQ(fs_tell(s), pos + 512);
        }
        EXPECT_EQ(fs_peek_at(s, static_cast<int32_t>(n) - 8, 16, &data), 0);   // across the end of the file
        {
            const ktest::FaultScope any = ktest::FaultScope::any(0);
            EXPECT_EQ(fs_peek_at(s, 1 << 20, 8, &data), 0);   // the seam is asked only on the whole way
            EXPECT_EQ(any.seen(), 0);
        }
        {
            const ktest::FaultScope seek(FsOp::Seek, 1);
            EXPECT_EQ(fs_read_at(s, 100, b, 8), kFsSeekFailed);
            EXPECT_TRUE(seek.fired());
        }
        {
            const ktest::FaultScope read(FsOp::Read, 1);
            EXPECT_EQ(fs_read_at(s, 100, b, 8), -1);
            EXPECT_EQ(fs_errno(), EIO);
        }
        ASSERT_EQ(fs_close(s), 0);
    }
}

// A page cut from the file under a peek at a position is the read error, and
// every later call fails.
TEST_F(FsTest, PeekAtAPageCutFromTheFileIsAReadError) {
    const FreshTable fresh;
    const std::string path = at("cutat.dat");
    const int s = open_read_on(path, 1 << 20, 200000);
    ASSERT_GE(s, 0);
    char b[8];
    ASSERT_EQ(fs_read_at(s, 300000, b, sizeof b), 8);   // the window is mapped
    ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
    const uint8_t* data = nullptr;
    EXPECT_EQ(fs_peek_at(s, 300008, sizeof b, &data), -1);
    EXPECT_EQ(fs_errno(), EIO);
    EXPECT_EQ(fs_read_at(s, 300008, b, sizeof b), kFsSeekFailed);
    EXPECT_EQ(fs_errno(), EIO);
    expect_failure_names(path);
    EXPECT_EQ(fs_close(s), 0);
}

TEST_F(FsTest, AFileCutBeforeItsWindowIsMappedReadsShortAsBefore) {
    const std::string path = at("short.dat");
    const int s = open_read_on(path, 1 << 20, 4096);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
    std::vector<char> b(200000);
    EXPECT_EQ(fs_read(s, b.data(), b.size()), 100000 - 4096);
    EXPECT_EQ(fs_errno(), 0);
    const char* name = nullptr;
    const char* context = nullptr;
    int error = 0;
    EXPECT_FALSE(fs_read_failure(&name, &context, &error));
    EXPECT_EQ(fs_close(s), 0);
}

// Killed by SIGBUS; under AddressSanitizer, whose handler the file layer's gives
// such a fault back to, its report's exit does as well.
bool died_of_sigbus(int status) {
#if defined(__SANITIZE_ADDRESS__)
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

TEST(FsDeathTest, ASigbusOutsideTheMappingsStillEndsTheProcess) {
    ktest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string ours = dir.path() + "/ours.dat", theirs = dir.path() + "/theirs.dat";
    // A fault in a mapping of someone else's, and a SIGBUS sent, once the
    // handler is in place for the file layer's own.
    EXPECT_EXIT(
        {
            if (open_read_on(ours, 1 << 20, 200000) < 0) std::abort();
            write_file(theirs, numbered_bytes(1 << 16));
            const int fd = ::open(theirs.c_str(), O_RDONLY);
            void* p = ::mmap(nullptr, 1 << 16, PROT_READ, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED || ::truncate(theirs.c_str(), 0) != 0) std::abort();
            std::fprintf(stderr, "%d", static_cast<const volatile uint8_t*>(p)[8192]);
            std::_Exit(0);
        },
        died_of_sigbus, "");
    EXPECT_EXIT(
        {
            if (open_read_on(ours, 1 << 20, 200000) < 0) std::abort();
            ::kill(::getpid(), SIGBUS);
            std::_Exit(0);
        },
        died_of_sigbus, "");
}

TEST_F(FsTest, AFileAlsoOpenForWritingIsReadThroughCopies) {
    // What a slot read keeps what it read, whatever another slot of the same
    // file writes after: the window read holds the bytes as they were.
    const std::string path = at("both.dat");
    const std::string bytes = numbered_bytes(1 << 20);
    write_file(path, bytes);
    const int w = fs_open(path.c_str(), kUpdate);
    ASSERT_GE(w, 0);
    const int r = fs_open(path.c_str(), kRead);
    ASSERT_GE(r, 0);
    std::vector<char> piece(4096);
    for (int i = 0; i < 49; ++i) ASSERT_EQ(fs_read(r, piece.data(), piece.size()), 4096);
    ASSERT_EQ(fs_seek(w, 150000, Whence::Start), 150000);
    ASSERT_EQ(fs_write(w, "new", 3), 3);
    ASSERT_EQ(fs_close(w), 0);
    char b[3];
    ASSERT_EQ(fs_seek(r, 150000, Whence::Start), 150000);
    ASSERT_EQ(fs_read(r, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), bytes.substr(150000, 3));
    EXPECT_EQ(fs_close(r), 0);
}
