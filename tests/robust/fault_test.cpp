// Fault injection through the file-slot seam: a few representative runs are made
// once to count their calls of the seam (every open, read, write, seek, size,
// close, delete and allocation), then once for every k with the k-th call failing.
//
// For every k the run must end in one of the ways below, chosen from what call k
// was in the fault-free run (its operation, and the error subject and context that
// were set when it was made):
//
// * Fatal (every call not listed below): exit status 2; standard output exactly
//   as far as the run had printed before call k; standard error the same plus the
//   fatal report of that operation: message of its code (open 11, or 10 for the
//   first open of a work file, which creates it; read 15; write 14; seek 16, or 19
//   inside taking a file size; size 19; close 12; delete 13; allocation 110), ": ",
//   the subject, one space, the context (none for open, size, close and delete; for
//   an allocation the context of the call or the name of the buffer being made:
//   "record", "memo block", "key").  A read that fails ends the report with the
//   system's reason, " (Input/output error)" (the seam's error), and a read of a
//   memo block names the memo file: nothing is judged from a read that failed.
//   The examined table and memo file hold exactly the bytes that the run had
//   written before call k: the reference is the same run stopped at call k with
//   everything written so far sent to the files (KORVELIN_FAULT_STOP), so a
//   faulted run that writes anything more to them, or loses anything it had
//   written, differs from it.  The work files are gone: the runs have no
//   _BLOCKS, so they are temporary, and a fatal report deletes them too.
// * Finding (a seek to a memo block header, not on the way to writing one: a
//   position that cannot be reached): the run goes on, status 0, no fatal report;
//   the threading pass reports one "Free lost", the record scan one more "Lost"
//   than the fault-free run; every byte of every file is either as the fault-free
//   run left it or as it was before the run, except that /F may have blanked the
//   memo pointer it now found Lost.
// * Ignored (a close at the end of the run): everything exactly as in the
//   fault-free run.  A close inside creating a work file is fatal: the bytes it
//   should have written out are what the file is read back from.
// * An allocation may also be absorbed (a cache the engine can do without): then
//   everything is exactly as in the fault-free run.
// * Look (a seek to a memo block header while a repair judges every memo
//   before writing; a read there that fails is fatal): the memo looks Lost to
//   that judging only, which
//   refuses no repair of these fixtures, so everything is as in the fault-free
//   run.
// * The operator's answer that cannot be read: the run goes on exactly as when
//   standard input is at its end.
//
// A repair writes its undo file (T.DBF.undo) and sends its ranges to the table
// and memo file in batches (support/fs.h): a failed write there, or any failed
// operation on the undo file, ends the run with "Error in writing to file" (or
// "Error in creating file" for making the undo file) naming that file, the
// context of the write and, for a refused write or sync, the system's reason; standard output then holds at
// most what the run had printed before call k.  For every k, whatever the run
// left: with an undo file, --undo gives both files back exactly as before the
// run; without one the files are as before the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "support/err.h"
#include "tests/robust/robust_util.h"

using namespace robust;

namespace {

struct Call {
    std::string op, subject, context;
};

std::vector<Call> parse_log(const std::string& text) {
    std::vector<Call> calls;
    for (const auto& l : lines(text)) {
        Call c;
        const size_t sp1 = l.find(' ');
        const size_t sp2 = l.find(' ', sp1 + 1);
        const size_t tab = l.find('\t', sp2 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos || tab == std::string::npos) continue;
        c.op = l.substr(sp1 + 1, sp2 - sp1 - 1);
        c.subject = work_names(l.substr(sp2 + 1, tab - sp2 - 1));
        c.context = l.substr(tab + 1);
        calls.push_back(c);
    }
    return calls;
}

// The fixtures.  Kind 0x8B: a dBASE IV table of 4 records with two memo fields,
// and its memo file of 7 blocks with the free chain 3 -> 5 -> 7 (the block limit),
// a memo, a block without header (dBASE III text), a deleted block, a memo that
// runs past the end; pointers beyond the limit and malformed.  Kind 0x83: a
// dBASE III table and memo file whose last memo has lost its terminator.  Kind
// 0xF5: a FoxPro table and memo file of 64-byte blocks with a picture block.
// Each has exactly one memo that is too big, so /T asks one question.
struct Fixture {
    Table table;
    MemoFile memo;
    std::string memo_name = "T.DBT";
    explicit Fixture(uint8_t kind) : memo(kind, kind == 0xF5 ? 64 : 512, 0) {
        table.version = kind;
        table.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"MORE", 'M', 10}};
        if (kind == 0x83) {
            memo.raw(20, ktest::le32(512));   // a block size where dBASE IV keeps it; dBASE III reads 512 anyway
            const long a = memo.append("first text");
            const long b = memo.append(std::string(700, 'b'));   // two blocks
            const long c = memo.append("third");
            const long open_end = memo.append_raw(std::string(512, 'x'));   // no terminator: runs to the end
            table.records = {{"one", ptr(a), ptr(b)}, {"two", ptr(c), ptr(b + 1)}, {"three", ptr(open_end), ptr(40)}};
            memo.next_free(memo.end_block());
            return;
        }
        if (kind == 0xF5) {
            memo_name = "T.FPT";
            const long a = memo.append("fox text");
            Bytes pic(8, '\0');
            put32be(pic, 4, 3);
            const long p = memo.append_raw(pic + "PIC");                   // type 0: a picture
            Bytes big(8, '\0');
            put32be(big, 0, 1);
            put32be(big, 4, 5000);
            const long too_big = memo.append_raw(big + "big");
            table.records = {{"one", ptr(a), ptr(p)}, {"two", ptr(too_big), ptr(a)}, {"three", ptr(3), "x1"}};
            memo.next_free(memo.end_block());
            return;
        }
        const long alpha = memo.append("alpha");                                // 1
        const long plain = memo.append_raw("plain dBASE III text\x1a\x1a");    // 2: no header
        memo.append_free(5);                                                   // 3
        const long deleted = memo.append_raw(Bytes("\0\0\0\0\x10\0\0\0", 8));  // 4: link 0
        memo.append_free(7);                                                   // 5
        Bytes big("\xff\xff\x08\x00", 4);
        big += Bytes(4, '\0');
        put32(big, 4, 3000 + 8);                                               // runs past the end
        const long too_big = memo.append_raw(big + "big");                     // 6
        memo.next_free(3);
        table.records = {{"one", ptr(alpha), ptr(plain)},
                         {"two", ptr(deleted), ""},
                         {"three", ptr(99), "7X"},
                         {"four", ptr(too_big), ptr(alpha)}};
    }
    std::map<std::string, Bytes> files() const { return {{"T.DBF", text(table.bytes())}, {memo_name, text(memo.bytes())}}; }
};

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    uint8_t kind = 0x8B;
};

std::ostream& operator<<(std::ostream& o, const RunCase& c) { return o << c.name; }

class FaultInjection : public ::testing::TestWithParam<RunCase> {};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string describe(long k, const Call& c) {
    std::ostringstream o;
    o << "call " << k << ": " << c.op << " subject '" << c.subject << "' context '" << c.context << "'";
    return o.str();
}

// The class word of every report line, by its record and field columns; only
// for runs without the block-order pass, whose lines name each memo once.
std::map<std::string, std::string> report_classes(const std::string& out) {
    std::map<std::string, std::string> classes;
    for (const auto& l : lines(out))
        if (l.size() >= 79 && l[9] >= '0' && l[9] <= '9' && l[10] == ' ') classes[l.substr(0, 21)] = l.substr(l.size() - 9);
    return classes;
}

// The same files with the same bytes; a difference is shown by name and offset.
void expect_same_files(const std::map<std::string, Bytes>& got, const std::map<std::string, Bytes>& want) {
    for (const auto& [name, bytes] : want) {
        const auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << name << " is missing";
            continue;
        }
        if (it->second == bytes) continue;
        size_t i = 0;
        while (i < bytes.size() && i < it->second.size() && bytes[i] == it->second[i]) ++i;
        ADD_FAILURE() << name << " differs from offset " << i << " (size " << it->second.size() << ", expected "
                      << bytes.size() << ")";
    }
    for (const auto& [name, bytes] : got)
        if (!want.count(name)) ADD_FAILURE() << name << " should not be there (" << bytes.size() << " bytes)";
}

// The examined table's and memo file's entries of a directory listing.
std::map<std::string, Bytes> examined(const std::map<std::string, Bytes>& files) {
    std::map<std::string, Bytes> kept;
    for (const auto& [name, bytes] : files)
        if (name.rfind("_BLOCKS", 0) != 0) kept[name] = bytes;
    return kept;
}

constexpr const char* kUndoName = "T.DBF.undo";

// The files without the undo file, which names its own directory.
std::map<std::string, Bytes> without_undo(std::map<std::string, Bytes> files) {
    files.erase(kUndoName);
    return files;
}

// The block limit, as the memo file description shows it for the next free block.
long shown_limit(const std::string& out) {
    const std::string key = "\tnext free block: ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + key.size(), nullptr, 10);
}

// Bytes of a faulted run's files after a finding: each byte as the fault-free run
// left it or as it was before; in the table one memo pointer may be blanked.
// After a finding of the threading pass (limit >= 0) the memo header rewrite
// stores the block limit as the next free block instead of the chain start.
void expect_only_known_bytes(const std::map<std::string, Bytes>& got, const std::map<std::string, Bytes>& clean,
                             const std::map<std::string, Bytes>& before, const Table& table, const std::string& where,
                             long limit = -1) {
    for (const auto& [name, bytes] : got) {
        if (name == kUndoName) continue;   // checked by giving the files back
        SCOPED_TRACE(where + ", file " + name);
        ASSERT_TRUE(clean.count(name)) << "a file the fault-free run does not leave";
        const Bytes& c = clean.at(name);
        const Bytes b = before.count(name) ? before.at(name) : Bytes();
        ASSERT_EQ(bytes.size(), c.size());
        size_t blanked = 0;
        const bool memo_file = name == "T.DBT" || name == "T.FPT";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == c[i] || (i < b.size() && bytes[i] == b[i])) continue;
            if (memo_file && limit >= 0 && i < 4) {
                const auto u = static_cast<uint32_t>(limit);
                const unsigned shift = name == "T.FPT" ? 8 * (3 - static_cast<unsigned>(i)) : 8 * static_cast<unsigned>(i);
                if (bytes[i] == static_cast<uint8_t>(u >> shift)) continue;
            }
            bool in_blank_pointer = false;
            if (name == "T.DBF")
                for (size_t r = 0; r < table.records.size(); ++r)
                    for (size_t k = 0; k < table.fields.size(); ++k) {
                        const size_t at = table.offset(r, k);
                        if (table.fields[k].type == 'M' && i >= at && i < at + 10 &&
                            bytes.compare(at, 10, std::string(10, ' ')) == 0)
                            in_blank_pointer = true;
                    }
            if (in_blank_pointer) {
                ++blanked;
                continue;
            }
            ADD_FAILURE() << "byte " << i << " is neither the fault-free one nor the original";
            return;
        }
        EXPECT_LE(blanked, 10u);
    }
    // The undo file goes when the run, with the fault, changed nothing.
    for (const auto& [name, bytes] : clean) {
        if (name == kUndoName) continue;
        EXPECT_TRUE(got.count(name)) << where << ": " << name << " is missing";
    }
}

TEST_P(FaultInjection, EveryCallFailsOnce) {
    const RunCase& rc = GetParam();
    std::vector<std::string> args{"T"};
    args.insert(args.end(), rc.args.begin(), rc.args.end());
    const Fixture fx(rc.kind);
    bool with_order = false;
    for (const auto& a : rc.args) with_order |= a == "/X" || a == "/O";
    const auto before = fx.files();
    TempDir d;
    ASSERT_TRUE(d.ok());
    const std::string log_path = d.path() + ".log";
    std::remove(log_path.c_str());

    // The fault-free run, with the seam counting; it must be the plain program's run.
    put_files(d, before);
    const RunResult plain = run(KORVELIN_EXE, args, d.path(), rc.input);
    d.clear();
    put_files(d, before);
    const RunResult clean = run(KORVELIN_FAULTS_EXE, args, d.path(), rc.input, {"KORVELIN_FAULT_LOG=" + log_path});
    const auto clean_files = files_of(d);
    const auto calls = parse_log(read_file(log_path));
    std::remove(log_path.c_str());
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, plain.out);
    EXPECT_EQ(clean.err, plain.err);
    ASSERT_GT(calls.size(), 20u);

    // The run with standard input at its end, for a failing answer read.
    d.clear();
    put_files(d, before);
    const RunResult no_answer = run(KORVELIN_EXE, args, d.path(), "");
    const auto no_answer_files = files_of(d);

    // Per call: the run stopped at it, and the run in which it fails.
    struct Outcome {
        RunResult stop, fault;
        std::map<std::string, Bytes> stop_files, files;
        RunResult undo;                        // --undo after the faulted run, when it left an undo file
        std::map<std::string, Bytes> undone;   // the examined files after that, or as the run left them
        std::vector<std::string> work_left;   // in the faulted run's $TMPDIR
    };
    std::vector<Outcome> outcomes(calls.size());
    parallel_for(calls.size(), [&](size_t i) {
        const std::string k = std::to_string(i + 1);
        TempDir w;
        put_files(w, before);
        outcomes[i].stop = run(KORVELIN_FAULTS_EXE, args, w.path(), rc.input, {"KORVELIN_FAULT_STOP=" + k});
        outcomes[i].stop_files = files_of(w);
        w.clear();
        put_files(w, before);
        const TempDir tmp;
        outcomes[i].fault = run(KORVELIN_FAULTS_EXE, args, w.path(), rc.input,
                                {"KORVELIN_FAULT_AT=" + k, "TMPDIR=" + tmp.path()}, 20);
        outcomes[i].work_left = tmp.list();
        outcomes[i].files = files_of(w);
        if (w.exists(kUndoName)) outcomes[i].undo = run(KORVELIN_EXE, {"--undo", kUndoName}, w.path());
        outcomes[i].undone = examined(files_of(w));
    });

    std::map<std::string, int> seen;
    std::set<std::string> opened;
    for (size_t i = 0; i < calls.size(); ++i) {
        const long k = static_cast<long>(i) + 1;
        const Call& c = calls[i];
        const std::string where = describe(k, c);
        SCOPED_TRACE(where);
        const bool first_open = c.op == "open" && opened.insert(c.subject).second;
        const RunResult& stop = outcomes[i].stop;
        const RunResult& r = outcomes[i].fault;
        const auto& stop_files = outcomes[i].stop_files;
        const auto& files = outcomes[i].files;
        ASSERT_EQ(stop.status, 3) << "the fault-free run did not reach call " << k;
        ASSERT_FALSE(r.timed_out());
        ASSERT_EQ(r.signal, 0) << r.err;
        // Whatever happened, the files come back.
        if (files.count(kUndoName)) {
            EXPECT_EQ(outcomes[i].undo.status, 0) << outcomes[i].undo.err;
        }
        expect_same_files(outcomes[i].undone, examined(before));

        // A seek after the length question is on the way to writing the answer
        // (the write itself reaches the system later, where the seam is asked).
        bool write_path = c.op == "seek" && ends_with(stop.out, "safe guess)? ");
        for (size_t j = i + 1; j < calls.size() && c.op == "seek"; ++j) {
            if (calls[j].op == "seek") continue;
            write_path = write_path || (calls[j].op == "write" && calls[j].context == "block header");
            break;
        }
        const bool answer = c.op == "read" && ends_with(stop.out, "safe guess)? ");
        const bool finding = !answer && c.op == "seek" && c.context == "block header" && !write_path;
        const bool ignored = c.op == "close" && c.context.empty();
        // A repair judges every memo before it writes, after the free chain's
        // wipe line and before the scan's headline, printing nothing: a seek
        // there that fails changes nothing; a read that fails is fatal, as
        // everywhere.
        const bool look = c.op == "seek" && c.context == "block header" && !answer &&
                          stop.err.find("\tReading ") == std::string::npos &&
                          ends_with(stop.err, ktest::fmt("%10s %10s %10s\r", "", "", ""));

        if (look) {
            ++seen["look"];
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, clean.out);
            EXPECT_EQ(r.err, clean.err);
            // The undo file names the run's own directory: compared as present only.
            expect_same_files(without_undo(files), without_undo(clean_files));
            EXPECT_EQ(files.count(kUndoName), clean_files.count(kUndoName));
        } else if (answer) {
            ++seen["answer"];
            EXPECT_EQ(r.status, no_answer.status);
            EXPECT_EQ(r.out, no_answer.out);
            expect_same_files(without_undo(files), without_undo(no_answer_files));
            EXPECT_EQ(files.count(kUndoName), no_answer_files.count(kUndoName));
        } else if (finding) {
            ++seen["finding"];
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("Error in"), std::string::npos) << r.err;
            const bool threading = stop.err.find("\tReading ") == std::string::npos;
            if (threading) {
                EXPECT_EQ(count_lines_ending(r.out, "Free lost"), 1u) << r.out;
            } else {
                EXPECT_EQ(count_lines_ending(r.out, "Lost     "), count_lines_ending(clean.out, "Lost     ") + 1)
                    << r.out;
            }
            if (!with_order) {
                // Every memo keeps the class of the fault-free run, but the one
                // being read (named by the last progress line), which is Lost.
                auto want = report_classes(clean.out);
                const size_t end = stop.err.size() - 1;
                const size_t from = stop.err.find_last_of("\r\n", end - 1) + 1;
                want[threading ? std::string("         0 waste     ") : stop.err.substr(from, end - from)] =
                    threading ? "Free lost" : "Lost     ";
                EXPECT_EQ(report_classes(r.out), want) << r.out;
            }
            expect_only_known_bytes(files, clean_files, before, fx.table, where, threading ? shown_limit(clean.out) : -1);
        } else if (ignored || (c.op == "alloc" && r.status == 0)) {
            ++seen[ignored ? "ignored" : "absorbed"];
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, clean.out);
            EXPECT_EQ(r.err, clean.err);
            expect_same_files(without_undo(files), without_undo(clean_files));
            EXPECT_EQ(files.count(kUndoName), clean_files.count(kUndoName));
        } else if (c.op == "write" || c.op == "sync" || c.subject == kUndoName) {
            // A write that reached (or would have reached) the system later than
            // its call, or the undo file: the report names the file and why.
            ++seen["write"];
            const bool create = c.op == "open" && c.subject == kUndoName;
            const bool through = c.subject != kUndoName && c.subject.rfind("_BLOCKS", 0) != 0 &&
                                 c.subject.rfind("_WORK", 0) != 0;
            const std::string report = std::string(create ? "Error in creating file: " : "Error in writing to file: ") +
                                       c.subject + " " + c.context;
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(stop.out.compare(0, r.out.size(), r.out), 0) << "not a beginning of\n" << stop.out << "\n" << r.out;
            // The seam gives a refused write or sync the reason EIO, other refusals none.
            const bool explained = c.op == "write" || c.op == "sync";
            if (through || c.subject == kUndoName) {
                EXPECT_EQ(r.err, stop.err + report + (explained ? " (Input/output error)" : ""));
            } else {
                EXPECT_EQ(r.err, stop.err + report);
                EXPECT_EQ(r.out, stop.out);
            }
        } else {
            ++seen["fatal"];
            int code = 0;
            std::string context = c.context;
            const bool in_size = i >= 1 && (calls[i - 1].op == "size" ||
                                            (i >= 2 && calls[i - 2].op == "size" && calls[i - 1].op == "seek"));
            const bool work_file = c.subject.rfind("_BLOCKS", 0) == 0 || c.subject.rfind("_WORK", 0) == 0;
            if (c.op == "open") code = first_open && work_file ? 10 : 11;
            if (c.op == "read") code = 15;
            if (c.op == "write") code = 14;
            if (c.op == "seek") code = in_size ? 19 : 16;
            if (c.op == "size") code = 19;
            if (c.op == "close") code = 12;
            if (c.op == "delete") code = 13;
            if (c.op == "alloc") code = 110;
            if (c.op == "open" || c.op == "size" || c.op == "close" || c.op == "delete" || code == 19) context.clear();
            // A memo block is read for the memo file, whatever file the run named last.
            const std::string subject = c.op == "read" && c.context == "block header" ? fx.memo_name : c.subject;
            if (c.op == "read") context += " (Input/output error)";
            const std::string head = std::string(err_message(static_cast<ErrCode>(code))) + ": " + subject + " ";
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, stop.out);
            if (c.op == "alloc" && r.err != stop.err + head + context) {
                bool named_buffer = false;
                for (const char* b : {"record", "memo block", "key"}) named_buffer |= r.err == stop.err + head + b;
                EXPECT_TRUE(named_buffer) << "report: " << r.err.substr(stop.err.size());
            } else {
                EXPECT_EQ(r.err, stop.err + head + context);
            }
            // A run stopped by its fatal report removes an undo file that recorded nothing.
            expect_same_files(without_undo(examined(files)), without_undo(examined(stop_files)));
            for (const char* work : {"_BLOCKS.DBF", "_BLOCKS.NDX"}) EXPECT_EQ(files.count(work), 0u) << work;
            // Temporary work files go after a fatal report too (a failed delete
            // may leave one behind).
            if (c.op != "delete") {
                EXPECT_EQ(outcomes[i].work_left, std::vector<std::string>{});
            }
        }
    }
    std::map<std::string, int> per_op;
    for (const auto& c : calls) ++per_op[c.op];
    std::ostringstream o;
    o << rc.name << ": " << calls.size() << " fault points (";
    for (auto it = per_op.begin(); it != per_op.end(); ++it) o << (it == per_op.begin() ? "" : " ") << it->first << " " << it->second;
    o << ")";
    for (const auto& [what, n] : seen) o << ", " << n << " " << what;
    std::printf("[ fault points ] %s\n", o.str().c_str());
    RecordProperty("fault_points", static_cast<int>(calls.size()));
}

INSTANTIATE_TEST_SUITE_P(Representative, FaultInjection,
                         ::testing::Values(RunCase{"plain", {}, ""}, RunCase{"fix_table", {"/F"}, ""},
                                           RunCase{"fix_memo", {"/T"}, "100\n"},
                                           RunCase{"fix_both", {"/B"}, "100\n"},
                                           RunCase{"block_order", {"/X", "/O"}, ""},
                                           RunCase{"dbase3_both_order", {"/B", "/O"}, "100\n", 0x83},
                                           RunCase{"foxpro_both_extensive", {"/B", "/X"}, "7\n", 0xF5}),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

}  // namespace
