// The salvage on small memo files laid out byte by byte: which blocks give a
// file (orphans and the memos of Deleted and Too big pointers), the bytes of
// each file, the index lines, and the failures (a directory that is not empty,
// a full disk).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "salvage/salvage.h"
#include "support/err.h"
#include "support/fs.h"
#include "tests/support/testlib.h"

namespace {

using ktest::Bytes;
using nlohmann::json;

// A memo file written into a temporary directory and open for reading, the
// blocks sound memos cover marked in a map.
struct Fixture {
    ktest::TempDir dir;
    ktest::MemoFile file;
    BlockMap held;
    std::vector<SalvagePointer> pointers;
    int slot = -1;
    int32_t limit = 0;   // 0: the file's blocks

    explicit Fixture(ktest::MemoFile f) : file(std::move(f)) {}
    ~Fixture() {
        if (slot >= kFirstFileSlot) (void)fs_close(slot);
    }

    Fixture& sound(int32_t block, int32_t blocks = 1) {
        marks.emplace_back(block, blocks);
        return *this;
    }
    Fixture& pointer(int32_t record, const char* field, int32_t block, SalvageWhy why, MemoKind kind, int32_t length,
                     uint32_t fox_type = 1) {
        SalvagePointer p;
        p.record = record;
        std::strncpy(p.field, field, sizeof p.field - 1);
        p.block = block;
        p.why = why;
        p.read.kind = kind;
        p.read.length = length;
        p.read.fox_type = fox_type;
        pointers.push_back(p);
        return *this;
    }

    // Runs the salvage into <dir>/OUT; returns its result.
    int run(SalvageTotals* totals = nullptr) {
        dir.write("M", file.bytes());
        slot = fs_open(dir.file("M").c_str(), kModeRead | kModeBinary);
        EXPECT_GE(slot, kFirstFileSlot);
        const auto size = static_cast<int32_t>(file.bytes().size());
        const int32_t blocks = static_cast<int32_t>((file.bytes().size() + file.block_size - 1) / file.block_size);
        EXPECT_EQ(salvage_map_alloc(held, blocks), 0);
        for (const auto& [b, n] : marks) salvage_map_mark(held, b, n);
        SalvageSource src;
        src.name = "M";
        src.slot = slot;
        src.kind = MemoKind{file.kind};
        src.block_size = file.block_size;
        src.header_size = static_cast<uint16_t>(file.header_size());
        src.file_size = size;
        src.block_limit = limit != 0 ? limit : blocks;
        SalvageTotals t;
        const int rc = salvage_write(src, held, pointers, dir.file("OUT").c_str(), &t);
        if (totals != nullptr) *totals = t;
        return rc;
    }

    std::vector<json> index() const {
        std::vector<json> out;
        for (const std::string& line : ktest::lines(ktest::text_of(dir.read("OUT/salvage.jsonl"))))
            out.push_back(json::parse(line));
        return out;
    }
    // The salvaged files by name, salvage.jsonl left out.
    std::map<std::string, std::string> salvaged() const {
        std::map<std::string, std::string> out;
        for (const std::string& name : ktest::lines(list_out()))
            if (name != "salvage.jsonl") out[name] = ktest::text_of(dir.read("OUT/" + name));
        return out;
    }

  private:
    std::string list_out() const {
        std::string text;
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("OUT"), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& n : names) text += n + "\n";
        return text;
    }
    std::vector<std::pair<int32_t, int32_t>> marks;
};

std::string text_of_length(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (seed + i) % 26));
    return s;
}

TEST(SalvageMap, MarksTestsAndFindsAcrossWords) {
    BlockMap m;
    ASSERT_EQ(salvage_map_alloc(m, 200), 0);
    salvage_map_mark(m, 62, 4);     // 62 .. 65, across the first word's end
    salvage_map_mark(m, 198, 10);   // 198, 199; the rest lies outside
    salvage_map_mark(m, -5, 3);     // wholly outside
    for (int32_t b : {62, 63, 64, 65, 198, 199}) EXPECT_TRUE(salvage_map_test(m, b)) << b;
    for (int32_t b : {0, 61, 66, 197, 200, -1}) EXPECT_FALSE(salvage_map_test(m, b)) << b;
    EXPECT_EQ(salvage_map_next(m, 0, 200), 62);
    EXPECT_EQ(salvage_map_next(m, 63, 200), 63);
    EXPECT_EQ(salvage_map_next(m, 66, 200), 198);
    EXPECT_EQ(salvage_map_next(m, 66, 150), 150);     // none before the end asked for
    EXPECT_EQ(salvage_map_next(m, 0, 62), 62);
    EXPECT_EQ(salvage_map_next(m, 200, 1000), 1000);  // outside the map nothing is marked
}

// dBASE IV: an old version (orphan), a free block the chain holds, a memo
// running into a sound one (no orphan), a Too big memo cut before the next
// sound memo, a Deleted free block (no bytes), zeros, a last orphan.
TEST(Salvage, DbaseFourOrphansAndPointers) {
    const std::string long_text = text_of_length(600, 3);
    ktest::MemoFile f{ktest::kDbase4, 512, 12};
    f.dbase4(1, "sound one")
        .dbase4(2, "old version")
        .free_block(3, 12, 1)
        .dbase4(4, long_text)           // blocks 4 and 5, but 5 is a sound memo's
        .dbase4(5, "sound two")
        .dbase4_header(6, 2000)         // Too big
        .raw(6 * 512 + 8, text_of_length(504, 7))
        .dbase4(7, "sound three")
        .free_block(8, 3, 1)            // Deleted: length 1 - 8
        .dbase4(10, "the tail")
        .size(10 * 512 + 16);
    Fixture x(f);
    x.sound(1).sound(3).sound(5).sound(7);   // block 3: held by the free chain
    x.pointer(4, "NOTES", 6, SalvageWhy::TooBig, MemoKind::Dbase4, 2000)
        .pointer(9, "EXTRA", 8, SalvageWhy::Deleted, MemoKind::Dbase4, -7);
    SalvageTotals t;
    ASSERT_EQ(x.run(&t), 0) << err_context();
    const auto files = x.salvaged();
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"10.txt", "the tail"}, {"2.txt", "old version"}, {"6.txt", text_of_length(504, 7)}}));
    const auto lines = x.index();
    ASSERT_EQ(lines.size(), 3u);
    // The members in the order the index gives them.
    EXPECT_EQ(ktest::lines(ktest::text_of(x.dir.read("OUT/salvage.jsonl")))[0], R"({"file":"2.txt","block":2,"blocks":1,"length":11,"kind":"IV","type":null,)"
                               R"("why":"orphan","record":null,"field":null,"cut":false,"head":"old version"})");
    EXPECT_EQ(lines[1]["file"], "6.txt");
    EXPECT_EQ(lines[1]["why"], "Too big");
    EXPECT_EQ(lines[1]["record"], 4);
    EXPECT_EQ(lines[1]["field"], "NOTES");
    EXPECT_EQ(lines[1]["cut"], true);
    EXPECT_EQ(lines[1]["length"], 504);
    EXPECT_EQ(lines[1]["head"], text_of_length(60, 7));
    EXPECT_EQ(lines[2]["file"], "10.txt");
    EXPECT_EQ(t.memos, 3);
    EXPECT_EQ(t.bytes, 11 + 504 + 8);
}

// FoxPro, 64-byte blocks (first block 8): text, picture and object orphans, a
// type that holds no memo, an empty memo, a Deleted block of another type, two
// pointers at one block listed once.
TEST(Salvage, FoxProTypesAndOnePointerPerBlock) {
    const std::string hundred = text_of_length(100, 1);
    ktest::MemoFile f{ktest::kFox, 64, 20};
    f.fox(8, 1, "sound")
        .fox(9, 1, "old text")
        .fox(10, 0, "picture\x01\x02")
        .fox(11, 3, "not a memo")
        .fox(12, 2, hundred)            // blocks 12 and 13
        .fox(14, 7, "type seven")       // Deleted
        .fox_header(15, 1, 0)           // empty
        .fox(16, 1, std::string("caf\xE9", 4))
        .blocks(17);
    Fixture x(f);
    x.sound(8);
    x.pointer(3, "NOTES", 14, SalvageWhy::Deleted, MemoKind::Fox, 10, 7)
        .pointer(5, "EXTRA", 14, SalvageWhy::Deleted, MemoKind::Fox, 10, 7);
    ASSERT_EQ(x.run(), 0) << err_context();
    EXPECT_EQ(x.salvaged(), (std::map<std::string, std::string>{{"10.bin", std::string("picture\x01\x02", 9)},
                                                                 {"12.bin", hundred},
                                                                 {"14.bin", "type seven"},
                                                                 {"16.txt", std::string("caf\xE9", 4)},
                                                                 {"9.txt", "old text"}}));
    const auto lines = x.index();
    ASSERT_EQ(lines.size(), 5u);
    std::vector<int> blocks;
    for (const auto& l : lines) blocks.push_back(l["block"]);
    EXPECT_EQ(blocks, (std::vector<int>{9, 10, 12, 14, 16}));
    EXPECT_EQ(lines[1]["type"], 0);
    EXPECT_EQ(lines[2]["type"], 2);
    EXPECT_EQ(lines[2]["blocks"], 2);
    EXPECT_EQ(lines[3]["record"], 3);   // the first of the two pointers
    EXPECT_EQ(lines[3]["type"], 7);
    EXPECT_EQ(lines[3]["kind"], "FOX");
    EXPECT_EQ(lines[4]["head"], "caf\u00e9");   // Latin-1
}

// dBASE III: text orphans end at their first 0x1A, at the next sound memo's
// block, or at the end of the file; blocks of zeros or a lone 1A give none.
TEST(Salvage, DbaseThreeTextRuns) {
    const std::string six_hundred = text_of_length(600, 5);
    ktest::MemoFile f{ktest::kDbase3, 512, 9};
    f.dbase3(1, "sound")
        .dbase3(2, "old")
        .dbase3(3, six_hundred)                     // 3 and 4; block 4 starts with text
        .dbase3_raw(6, text_of_length(512, 2))      // runs into block 7, a sound memo
        .dbase3(7, "sound too")
        .dbase3_raw(8, "\x1A\x1A")                  // an empty memo
        .dbase3_raw(9, "unterminated to the end");
    Fixture x(f);
    x.sound(1).sound(7);
    x.pointer(2, "NOTES", 9, SalvageWhy::TooBig, MemoKind::Dbase3, 23);
    ASSERT_EQ(x.run(), 0) << err_context();
    EXPECT_EQ(x.salvaged(), (std::map<std::string, std::string>{{"2.txt", "old"},
                                                                 {"3.txt", six_hundred},
                                                                 {"6.txt", text_of_length(512, 2)},
                                                                 {"9.txt", "unterminated to the end"}}));
    const auto lines = x.index();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["blocks"], 2);
    EXPECT_EQ(lines[1]["cut"], false);
    EXPECT_EQ(lines[2]["cut"], true);   // no 0x1A before the sound memo
    EXPECT_EQ(lines[3]["cut"], true);   // none before the end of the file
    EXPECT_EQ(lines[3]["why"], "Too big");
    EXPECT_EQ(lines[3]["kind"], "III");
}

// The block limit holds as for the scan: no orphan at or past it, none that
// runs past it, and a pointer's memo is cut at it.
TEST(Salvage, BlockLimit) {
    ktest::MemoFile f{ktest::kDbase4, 512, 6};
    f.dbase4(1, "below")
        .dbase4(2, text_of_length(700, 0))   // 2 and 3: runs past a limit of 3
        .dbase4_header(4, 900)
        .dbase4(5, "at or past");
    Fixture x(f);
    x.limit = 3;
    x.pointer(1, "NOTES", 2, SalvageWhy::TooBig, MemoKind::Dbase4, 700);
    ASSERT_EQ(x.run(), 0);
    EXPECT_EQ(x.salvaged(),
              (std::map<std::string, std::string>{{"1.txt", "below"}, {"2.txt", text_of_length(504, 0)}}));
}

TEST(Salvage, DirectoryMustBeNewOrEmpty) {
    {
        Fixture x(ktest::MemoFile{ktest::kDbase4, 512, 2}.dbase4(1, "old").blocks(2));
        ASSERT_TRUE(std::filesystem::create_directory(x.dir.file("OUT")));
        EXPECT_EQ(x.run(), 0);   // an empty directory is taken
        EXPECT_EQ(x.salvaged().size(), 1u);
    }
    for (const bool as_file : {false, true}) {
        Fixture x(ktest::MemoFile{ktest::kDbase4, 512, 2}.dbase4(1, "old").blocks(2));
        if (as_file) {
            x.dir.write("OUT", "a file");
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(x.dir.file("OUT")));
            x.dir.write("OUT/kept", "x");
        }
        EXPECT_NE(x.run(), 0);
        EXPECT_EQ(err_code(), ErrCode::Exists);
        EXPECT_STREQ(err_context(), "salvage directory");
        EXPECT_EQ(std::string(err_subject()), x.dir.file("OUT"));
        if (!as_file) {
            EXPECT_EQ(x.dir.read("OUT/kept"), ktest::bytes_of("x"));
        }
        EXPECT_EQ(salvage_check_dir(x.dir.file("OUT").c_str()), static_cast<int>(ErrCode::Exists));
    }
}

// A full disk: every write and close of the salvage is failed in turn; each
// failure is reported with the file it was writing.
TEST(Salvage, FailedWritesAreReported) {
    for (const FsOp op : {FsOp::Write, FsOp::Close, FsOp::Open}) {
        for (long nth = 1;; ++nth) {
            Fixture x(ktest::MemoFile{ktest::kDbase4, 512, 3}.dbase4(1, "one").dbase4(2, "two").blocks(3));
            int rc = 0;
            bool fired = false;
            {
                // The fixture's own open of the memo file comes first: count from after it.
                x.dir.write("M", x.file.bytes());
                ktest::FaultScope fault(op, nth + (op == FsOp::Open ? 1 : 0));
                rc = x.run();
                fired = fault.fired();
            }
            if (!fired) {
                EXPECT_EQ(rc, 0);
                break;
            }
            EXPECT_NE(rc, 0) << static_cast<int>(op) << " " << nth;
            EXPECT_TRUE(err_code() == ErrCode::Write || err_code() == ErrCode::Create)
                << static_cast<int>(err_code());
            EXPECT_EQ(std::string(err_subject()).rfind(x.dir.file("OUT/"), 0), 0u) << err_subject();
        }
    }
}

}  // namespace
