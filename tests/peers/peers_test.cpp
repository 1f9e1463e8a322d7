// Whole-program tests on tables made by Debian's xBase packages (see README.md
// here): clean tables check clean, damaged copies give the findings the rules
// define, repaired tables still read in every package, the kept work files
// read in the packages, and tables whose version byte names no memo kind.
//
// The generators and readers are the scripts beside this file; a test whose
// package is missing is skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/testlib.h"

namespace fs = std::filesystem;

namespace {

const std::string kPeers = std::string(KORVELIN_SOURCE_DIR) + "/tests/peers";
const std::string kExe = KORVELIN_EXE;

struct Result {
  std::string out, err;
  int status = -1;
};

std::string slurp(const fs::path& p) { return ktest::text_of(ktest::read_file(p.string())); }

void spit(const fs::path& p, const std::string& bytes) { ktest::write_file(p.string(), std::string_view(bytes)); }

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `cmd` with /bin/sh in `dir`, standard input from `input`.
Result sh(const fs::path& dir, const std::string& cmd, const std::string& input = "") {
  const ktest::TempDir io_dir;
  const fs::path io = io_dir.path();
  spit(io / "in", input);
  const std::string full = "cd " + quote(dir.string()) + " && ( " + cmd + " ) <" + quote((io / "in").string()) +
                           " >" + quote((io / "out").string()) + " 2>" + quote((io / "err").string());
  const int rc = std::system(full.c_str());
  Result r;
  r.out = slurp(io / "out");
  r.err = slurp(io / "err");
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// Runs the program in `dir` with the blank-separated arguments, standard input
// from `input` and one environment entry "NAME=value" if given.
Result korvelin(const fs::path& dir, const std::string& args, const std::string& input = "",
                const std::string& env = "") {
  ktest::Invocation inv;
  std::istringstream words(args);
  for (std::string w; words >> w;) inv.args.push_back(w);
  inv.with_input(input);
  if (!env.empty()) inv.with_env(env.substr(0, env.find('=')), env.substr(env.find('=') + 1));
  const ktest::RunResult k = ktest::run_program(kExe, dir.string(), inv);
  Result r;
  r.out = k.out;
  r.err = k.err;
  r.status = k.status;
  return r;
}

// --- packages ---------------------------------------------------------------

const fs::path& work_root();

bool have(const std::string& peer) {
  work_root();  // sets KORVELIN_PEER_BIN for xb_build.sh
  static std::map<std::string, bool> known;
  auto it = known.find(peer);
  if (it != known.end()) return it->second;
  std::string probe;
  if (peer == "pydbf") probe = "/usr/bin/python3 -c 'import dbf'";
  else if (peer == "dbfread") probe = "/usr/bin/python3 -c 'import dbfread'";
  else if (peer == "perl") probe = "perl -MXBase -MXBase::Index -e 1";
  else if (peer == "pgdbf") probe = "command -v pgdbf";
  else if (peer == "xbase64") probe = quote(kPeers + "/xb_build.sh") + " xb_make && " + quote(kPeers + "/xb_build.sh") + " xb_read";
  const bool ok = sh(fs::temp_directory_path(), probe).status == 0;
  known[peer] = ok;
  return ok;
}

const std::vector<std::string> kReaders = {"pydbf", "dbfread", "perl", "pgdbf", "xbase64"};

// --- generated tables -------------------------------------------------------

struct Row {
  int rec = 0;           // from 0
  std::string field;     // NOTES or EXTRA; NOTES, OLE or PIC
  int64_t pointer = -1;  // -1: blank field
  int blocks = 0;
  int len = 0;
};

struct Manifest {
  int version = 0;
  int block_size = 0;
  long memo_bytes = 0;
  long next_free = 0;  // as the memo file header holds it
  std::string memo;    // memo file name
  std::vector<Row> rows;
};

Manifest read_manifest(const fs::path& p) {
  Manifest m;
  std::istringstream in(slurp(p));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      std::istringstream ls(line.substr(1));
      std::string kv;
      while (ls >> kv) {
        const auto eq = kv.find('=');
        const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "version") m.version = std::stoi(v, nullptr, 16);
        if (k == "block_size") m.block_size = std::stoi(v);
        if (k == "memo_bytes") m.memo_bytes = std::stol(v);
        if (k == "next_free") m.next_free = std::stol(v);
        if (k == "memo") m.memo = v;
      }
      continue;
    }
    if (line.rfind("rec ", 0) == 0) continue;
    std::istringstream ls(line);
    Row r;
    std::string ptr, raw, read_len, check;
    ls >> r.rec >> r.field >> ptr >> raw >> r.blocks >> r.len >> read_len >> check;
    r.pointer = ptr == "-" ? -1 : std::stoll(ptr);
    m.rows.push_back(r);
  }
  return m;
}

struct Kind {
  std::string peer, kind, switches;  // switches the table is checked with
};

std::string name_of(const Kind& k) { return k.peer + "_" + k.kind; }
void PrintTo(const Kind& k, std::ostream* os) { *os << name_of(k) << " " << k.switches; }

// The newest modification time of the generator scripts: generated tables
// are kept per value, so that a changed script makes them afresh.
std::string script_stamp() {
  fs::file_time_type newest{};
  for (const auto& e : fs::directory_iterator(kPeers)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("make_", 0) == 0 || n == "memos.py" || n == "manifest.py" || n == "xb_make.cpp")
      newest = std::max(newest, fs::last_write_time(e.path()));
  }
  return std::to_string(newest.time_since_epoch().count());
}

const fs::path& work_root() {
  static const fs::path root = [] {
    const fs::path r = fs::path(KORVELIN_PEER_WORK) / "peer-tables";
    fs::create_directories(r / "bin");
    setenv("KORVELIN_PEER_BIN", (r / "bin").c_str(), 1);
    return r;
  }();
  return root;
}

// Pristine generated tables, made once and copied per test.  Test processes
// may run in parallel: each generates into a directory of its own and renames
// it into place, and a loser of that race uses the winner's.
fs::path pristine(const Kind& k) {
  const fs::path dir = work_root() / script_stamp() / name_of(k);
  if (fs::exists(dir / (k.kind + ".manifest"))) return dir;
  const fs::path tmp = dir.string() + ".tmp" + std::to_string(getpid());
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  const Result r = sh(tmp, quote(kPeers + "/make_" + k.peer + ".sh") + " . " + k.kind);
  EXPECT_EQ(r.status, 0) << r.err;
  std::error_code ec;
  fs::rename(tmp, dir, ec);
  if (ec) fs::remove_all(tmp);
  return dir;
}

// A private copy of a generated table in a fresh directory.
struct Copy {
  fs::path dir;
  Manifest m;
  std::string table;
};

Copy copy_of(const Kind& k, const std::string& test) {
  const fs::path src = pristine(k);
  Copy c;
  c.dir = work_root() / "runs" / (test + "-" + name_of(k));
  fs::remove_all(c.dir);
  fs::create_directories(c.dir);
  for (const auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), c.dir / e.path().filename());
  c.m = read_manifest(c.dir / (k.kind + ".manifest"));
  c.table = k.kind + ".dbf";
  return c;
}

// --- readers ------------------------------------------------------------------

struct Readback {
  bool refused = false;                                    // the reader failed on the table
  std::map<std::pair<int, std::string>, std::string> memo;  // rec, field -> text; absent: ERR
};

Readback read_with(const std::string& reader, const fs::path& dir, const std::string& table) {
  const Result r = sh(dir, quote(kPeers + "/read_" + reader) + " " + table);
  Readback b;
  if (r.status != 0) b.refused = true;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int rec;
    std::string field, len, hex;
    ls >> rec >> field >> len >> hex;
    if (len == "ERR") {
      if (rec < 0) b.refused = true;
      continue;
    }
    std::string text;
    if (hex != "-")
      for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    b.memo[{rec, field}] = text;
  }
  return b;
}

// The texts the generator stored: memos.py's, or <kind>.expect's when it changed
// memos afterwards.  A reader reads a memo correctly when it gives this text.
// Their columns are the memo fields in table order, as the manifest lists them.
std::map<std::pair<int, std::string>, std::string> stored_texts(const Copy& c, const std::string& kind) {
  const fs::path expect = c.dir / (kind + ".expect");
  std::string lines;
  if (fs::exists(expect)) lines = slurp(expect);
  else lines = sh(c.dir, "/usr/bin/python3 " + quote(kPeers + "/memos.py") + " " + kind).out;
  std::vector<std::string> fields;
  for (const Row& r : c.m.rows)
    if (r.rec == 0) fields.push_back(r.field);
  std::map<std::pair<int, std::string>, std::string> t;
  std::istringstream in(lines);
  std::string line;
  auto unhex = [](const std::string& h) {
    std::string s;
    if (h == "-") return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
  };
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int rec;
    ls >> rec;
    for (const std::string& field : fields) {
      std::string h;
      ls >> h;
      t[{rec, field}] = unhex(h);
    }
  }
  return t;
}

// --- table bytes ----------------------------------------------------------------

std::string hex(const std::string& s) {
  std::string h;
  char b[3];
  for (const char ch : s) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(ch));
    h += b;
  }
  return h;
}


struct Layout {
  uint32_t header_len = 0, rec_len = 0;
  std::map<std::string, std::pair<uint32_t, uint32_t>> field;  // name -> offset, length
};

Layout layout(const fs::path& table) {
  const std::string d = slurp(table);
  Layout l;
  l.header_len = uint32_t{static_cast<uint8_t>(d[8])} | uint32_t{static_cast<uint8_t>(d[9])} << 8;
  l.rec_len = uint32_t{static_cast<uint8_t>(d[10])} | uint32_t{static_cast<uint8_t>(d[11])} << 8;
  uint32_t off = 1;
  for (size_t pos = 32; pos + 32 <= l.header_len && d[pos] != 0x0D; pos += 32) {
    const std::string name = d.substr(pos, 11).c_str();
    const uint32_t len = static_cast<uint8_t>(d[pos + 16]);
    l.field[name] = {off, len};
    off += len;
  }
  return l;
}

void patch(const fs::path& p, uint64_t offset, const std::string& bytes) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 24 & 0xFF)};
}

// Tables of the later FoxPro form hold their memo pointers as 4-byte binary
// numbers (python3-dbf); Perl XBase writes 10-byte text pointers into them.
bool binary_pointers(const Manifest& m, uint32_t width) {
  return (m.version == 0x30 || m.version == 0x31 || m.version == 0x32) && width == 4;
}

// Sets the memo pointer of (rec, field) to `text`: right-aligned in a text field;
// a binary field gets the number, least significant byte first.
void set_pointer(const Copy& c, int rec, const std::string& field, const std::string& text) {
  const Layout l = layout(c.dir / c.table);
  const auto [off, len] = l.field.at(field);
  std::string v(len, ' ');
  if (binary_pointers(c.m, len)) v = le32(static_cast<uint32_t>(std::stoul(text)));
  else v.replace(len - text.size(), text.size(), text);
  patch(c.dir / c.table, l.header_len + static_cast<uint64_t>(rec) * l.rec_len + off, v);
}

// What /F leaves in a field whose pointer it clears.
std::string cleared(const Manifest& m, uint32_t width) {
  return binary_pointers(m, width) ? std::string(width, '\0') : std::string(width, ' ');
}

// --- what the program should print -------------------------------------------------

bool is_dbase3(const Manifest& m) { return (m.version & 0x0F) == 3 && m.memo.find(".dbt") != std::string::npos; }
bool is_fox(const Manifest& m) { return m.memo.find(".fpt") != std::string::npos; }
std::string kind_word(const Manifest& m) { return is_fox(m) ? "FOX" : is_dbase3(m) ? "III" : "IV"; }

int header_size(const Manifest& m) {
  if (!is_fox(m)) return m.block_size;
  return 512 + (m.block_size - 512 % m.block_size) % m.block_size;
}

int blocks_for(const std::string& kind, long len, int block_size) {
  const long extra = kind == "III" ? 1 : 8;
  const long n = len + extra;
  return static_cast<int>((n + block_size - 1) / block_size);
}

// A report line as report_lines gives it: its columns (record, field, block,
// file position, type, length, blocks, class) separated by one blank, so the
// model states what a line shows, not how the columns are padded (the golden
// cases hold the exact bytes).
std::string line(long rec, const std::string& field, int32_t block, int block_size, const std::string& type, long len,
                 long blks, const std::string& cls) {
  const long long pos = static_cast<long long>(block) * block_size;   // never wrapped
  std::string l = std::to_string(rec) + " " + field + " " + std::to_string(block) + " " + std::to_string(pos) + " " + type;
  l += type == "?" ? std::string(" ? ?") : " " + std::to_string(len) + " " + std::to_string(blks);   // "?": no header read
  return cls.empty() ? l : l + " " + cls;
}

// The threading pass on a memo file whose header's next free block lies beyond
// the end (a file cut short): "Free lost" on that block, before any header was read.
std::vector<std::string> threading_lines(const Manifest& m, long memo_bytes) {
  const long limit = (memo_bytes + m.block_size - 1) / m.block_size;
  if (m.next_free > limit) return {line(0, "waste", static_cast<int32_t>(m.next_free), m.block_size, "?", 0, 0, "Free lost")};
  EXPECT_EQ(m.next_free, limit) << "a chain to walk";
  return {};
}

const char* word(const std::string& cls) {
  static const std::map<std::string, const char*> w = {
      {"None", ""},         {"Deleted", "Deleted"}, {"Lost", "Lost"},           {"TooBig", "Too big"},
      {"Dup", "Dup"},       {"Overlap", "Overlap"}, {"FreeLost", "Free lost"}, {"FreeUsed", "Free used"},
      {"FreeLoop", "Free loop"}};
  return w.at(cls);
}

// How the program sees each memo pointer after a damage.
struct Seen {
  enum What { Blank, Read, Beyond, Malformed } what = Blank;
  int32_t block = 0;
  std::string type;  // of the header read (Read)
  long len = 0;
  long blks = 0;
  std::string cls = "None";  // Read: None, Deleted, TooBig
};

std::vector<Seen> clean_view(const Manifest& m) {
  std::vector<Seen> v;
  for (const Row& r : m.rows) {
    Seen s;
    if (r.pointer >= 0) {
      s.what = Seen::Read;
      s.block = static_cast<int32_t>(r.pointer);
      s.type = kind_word(m);
      s.len = r.len;
      s.blks = r.blocks;
      s.cls = r.len >= 0 ? "None" : "Deleted";   // an empty memo in use is sound
    }
    v.push_back(s);
  }
  return v;
}

struct Expected {
  std::vector<std::string> lines;  // report lines in print order
  long memos = 0, blocks = 0, errors = 0;
};

// The record scan (and with /X or /O the block-order pass) as the rules run it:
// a line shows only the block header read for it ("?" for a lost pointer), and
// only the memos judged sound take part in the block order.
Expected expect_run(const Manifest& m, const std::vector<Seen>& view, bool extensive, bool order,
                    std::vector<std::string> before = {}) {
  Expected e;
  e.lines = std::move(before);
  e.errors = static_cast<long>(e.lines.size());   // the free chain's finding counts too
  struct Entry {
    long rec;
    std::string field;
    int32_t block;
    std::string type;
    long len, blks;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < view.size(); ++i) {
    const Seen& s = view[i];
    const Row& r = m.rows[i];
    if (s.what == Seen::Blank) continue;
    std::string cls = s.cls, type = s.type;
    int32_t block = s.block;
    if (s.what == Seen::Malformed || s.what == Seen::Beyond) {
      cls = "Lost";
      type = "?";
      if (s.what == Seen::Malformed) block = 0;
    }
    if (cls != "None") {
      e.lines.push_back(line(r.rec + 1, r.field, block, m.block_size, type, s.len, s.blks, word(cls)));
      ++e.errors;
    } else {
      ++e.memos;
      e.blocks += s.blks;
      entries.push_back({r.rec + 1, r.field, block, type, s.len, s.blks});
    }
  }
  if (extensive || order) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return static_cast<uint32_t>(a.block) < static_cast<uint32_t>(b.block);
    });
    int32_t last = -1, last_blocks = -1;
    // An accepted memo that later memos overlap gets an overrun line, one error.
    long overlaps = 0;
    for (const Entry& en : entries) {
      std::string cls = "None";
      if (extensive && en.block == last) cls = "Dup";
      else if (static_cast<int64_t>(last) + last_blocks > en.block) cls = "Overlap";
      else {
        if (overlaps > 0) ++e.errors;
        overlaps = 0;
        last = en.block;
        last_blocks = static_cast<int32_t>(en.blks);
      }
      if (cls != "None") ++e.errors;
      if (cls == "Overlap") ++overlaps;
      if (order || cls != "None") e.lines.push_back(line(en.rec, en.field, en.block, m.block_size, en.type, en.len, en.blks, word(cls)));
    }
    if (overlaps > 0) ++e.errors;
  }
  return e;
}

// Report lines of a run's standard output as printed: the 79-character lines
// after the column header.
std::vector<std::string> printed_report_lines(const std::string& out) {
  std::vector<std::string> v;
  const std::string head = "Blks Error\n";
  const auto at = out.find(head);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + head.size()));
  std::string l;
  while (std::getline(in, l)) {
    if (l.empty() || l[0] == '\t') continue;
    if (l.size() >= 79) v.push_back(l);
  }
  return v;
}

// The same lines with their columns separated by one blank, as line() makes them.
std::vector<std::string> report_lines(const std::string& out) {
  std::vector<std::string> v;
  for (const std::string& l : printed_report_lines(out)) {
    std::istringstream words(l);
    std::string joined;
    for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
    v.push_back(joined);
  }
  return v;
}

long summary_value(const std::string& out, const std::string& label) {
  const auto at = out.find(label + ": ");
  if (at == std::string::npos) return -999999;
  return std::stol(out.substr(at + label.size() + 2));
}

// "total errors" and "total fixed" are printed only when there are errors: 0 then.
long total(const std::string& out, const std::string& label) {
  return out.find(label + ": ") == std::string::npos ? 0 : summary_value(out, label);
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

void expect_summary(const Result& r, const Expected& e, const Manifest& m, long memo_bytes) {
  EXPECT_EQ(summary_value(r.out, "# of memos"), e.memos);
  EXPECT_EQ(summary_value(r.out, "blocks used"), e.blocks);
  // The memo file counts in whole blocks.
  const long extent = (memo_bytes + m.block_size - 1) / m.block_size * m.block_size;
  const long wasted = extent - e.blocks * m.block_size - header_size(m);
  const std::string waste = "wasted space: " + std::to_string(wasted) + " byte(s) (" +
                            std::to_string((wasted + m.block_size - 1) / m.block_size) + " block(s))";
  EXPECT_NE(r.out.find(waste), std::string::npos) << waste << "\n" << r.out;
  if (e.errors) EXPECT_EQ(summary_value(r.out, "total errors"), e.errors);
  else EXPECT_EQ(r.out.find("total errors"), std::string::npos);
}

#define NEED(peer)                                               \
  do {                                                           \
    if (!have(peer)) GTEST_SKIP() << (peer) << " is not installed"; \
  } while (0)

// --- clean tables ---------------------------------------------------------------

const std::vector<Kind> kAll = {
    {"pydbf", "db3", ""},      {"pydbf", "fp64", ""},      {"pydbf", "fp100", ""},     {"pydbf", "fp128", ""},
    {"pydbf", "fp512", ""},    {"pydbf", "fp1024", ""},    {"perl", "db3", ""},        {"perl", "db4", ""},
    {"perl", "db4x8b", ""},    {"perl", "fox", ""},        {"perl", "v30", ""},        {"pydbf", "vfp", ""},
    {"pydbf", "vfp128", ""},   {"pydbf", "vfp512", ""},    {"pydbf", "vfp1024", ""},   {"xbase64", "db3", ""},
    {"xbase64", "db4", ""},    {"xbase64", "db4b1024", ""}, {"xbase64", "db4b2048", ""}, {"xbase64", "db4free", ""},
    {"xbase64", "db4free504", ""}, {"xbase64", "db4ndx", ""}, {"pydbf", "fpgp", ""},     {"pydbf", "vfpgp", ""},
};

// python3-dbf's tables with a general (OLE) and a picture (PIC) field.
bool gp_kind(const Kind& k) { return k.kind.size() > 2 && k.kind.compare(k.kind.size() - 2, 2, "gp") == 0; }

// The memo fields of a generated table, as the manifest lists them.
size_t memo_field_count(const Manifest& m) {
  return static_cast<size_t>(std::count_if(m.rows.begin(), m.rows.end(), [](const Row& r) { return r.rec == 0; }));
}

class Clean : public ::testing::TestWithParam<Kind> {};

// No line at all (a memo stored with length 0 is an empty memo, sound), the
// summary agrees with what the package wrote, and a check without repair
// switches writes nothing.
TEST_P(Clean, ChecksCleanWithThePackagesFigures) {
  const Kind k = GetParam();
  NEED(k.peer);
  const Copy c = copy_of(k, "clean");
  const std::string dbf = slurp(c.dir / c.table), memo = slurp(c.dir / c.m.memo);
  const Result r = korvelin(c.dir, c.table + " " + k.switches);
  ASSERT_EQ(r.status, 0) << r.err;
  const Expected e = expect_run(c.m, clean_view(c.m), false, false);
  EXPECT_EQ(report_lines(r.out), e.lines) << r.out;
  expect_summary(r, e, c.m, static_cast<long>(memo.size()));
  // NAME and the memo fields (NOTES and EXTRA; NOTES, OLE and PIC), whatever
  // the writer keeps after the descriptors.
  const size_t memo_fields = memo_field_count(c.m);
  EXPECT_NE(r.out.find("\t    # of fields: " + std::to_string(1 + memo_fields) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t  # memo fields: " + std::to_string(memo_fields) + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(c.dir / c.table), dbf);
  EXPECT_EQ(slurp(c.dir / c.m.memo), memo);
}

// With /X /O every memo is listed in block order after the scan, as the model
// lists it, and nothing is written; no memo shares or runs into another's
// blocks, except where the package itself wrote over a memo (see README.md:
// xbase64's 505-character memo).
TEST_P(Clean, BlockOrderFindsOnlyWhatThePackageOverlapped) {
  const Kind k = GetParam();
  NEED(k.peer);
  const Copy c = copy_of(k, "clean-xo");
  const std::string dbf = slurp(c.dir / c.table), memo = slurp(c.dir / c.m.memo);
  const Result r = korvelin(c.dir, c.table + " /X /O " + k.switches);
  ASSERT_EQ(r.status, 0) << r.err;
  const Expected e = expect_run(c.m, clean_view(c.m), true, true);
  EXPECT_EQ(report_lines(r.out), e.lines) << r.out;
  // The model finds the overlap from the lengths alone; it must be xbase64's 505-character memo.
  const bool overlapped = std::any_of(e.lines.begin(), e.lines.end(),
                                      [](const std::string& l) { return l.find("Overlap") != std::string::npos; });
  EXPECT_EQ(overlapped, k.peer == "xbase64" && !is_dbase3(c.m) && c.m.block_size == 512);
  EXPECT_EQ(slurp(c.dir / c.table), dbf);
  EXPECT_EQ(slurp(c.dir / c.m.memo), memo);
}

INSTANTIATE_TEST_SUITE_P(Peers, Clean, ::testing::ValuesIn(kAll),
                         [](const ::testing::TestParamInfo<Kind>& i) { return name_of(i.param); });

// --- damaged tables -------------------------------------------------------------

// Kinds the damage tests run on: one of each writer and memo layout.
const std::vector<Kind> kDamaged = {
    {"pydbf", "db3", ""}, {"pydbf", "fp64", ""}, {"pydbf", "fp512", ""}, {"perl", "db3", ""},
    {"perl", "db4", ""},  {"perl", "fox", ""},   {"xbase64", "db3", ""}, {"xbase64", "db4", ""},
    {"xbase64", "db4b1024", ""}, {"pydbf", "vfp", ""}, {"pydbf", "vfp512", ""}, {"perl", "v30", ""},
    {"pydbf", "fpgp", ""}, {"pydbf", "vfpgp", ""},
};

size_t row_of(const Manifest& m, int rec, const std::string& field) {
  for (size_t i = 0; i < m.rows.size(); ++i)
    if (m.rows[i].rec == rec && m.rows[i].field == field) return i;
  ADD_FAILURE() << "no row " << rec << " " << field;
  return 0;
}

struct Damage {
  std::string name;
  // Damages the copy and says how the program sees each pointer afterwards.
  std::vector<Seen> (*apply)(Copy& c);
  std::string switches;  // the check's switches
};

// Record 7 (from 1) NOTES, the 505-character memo, points far beyond the file.
std::vector<Seen> beyond(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 6, "NOTES");
  set_pointer(c, 6, "NOTES", "999999");
  v[i].what = Seen::Beyond;
  v[i].block = 999999;
  return v;
}

// Record 8 NOTES (511 characters) holds letters after its digits.
std::vector<Seen> letters(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 7, "NOTES");
  set_pointer(c, 7, "NOTES", "12AB");
  v[i].what = Seen::Malformed;
  return v;
}

// Record 11 NOTES (1500 characters): its block header overwritten so that it
// holds no memo.  dBASE IV: zeroed (link 0, length -8); FoxPro: block type 3,
// length 0; dBASE III: FF FF and zeros, which reads as a dBASE IV header of
// length -8.
std::vector<Seen> header(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 10, "NOTES");
  const uint64_t at = static_cast<uint64_t>(c.m.rows[i].pointer) * static_cast<uint64_t>(c.m.block_size);
  Seen& s = v[i];
  s.cls = "Deleted";
  if (is_fox(c.m)) {
    patch(c.dir / c.m.memo, at, std::string("\0\0\0\x03\0\0\0\0", 8));
    s.len = 0;
  } else {
    patch(c.dir / c.m.memo, at, is_dbase3(c.m) ? std::string("\xff\xff\0\0\0\0\0\0", 8) : std::string(8, '\0'));
    s.type = "IV";
    s.len = -8;
  }
  s.blks = blocks_for(s.type, s.len, c.m.block_size);
  return v;
}

// Record 12 NOTES (an empty memo) made to point at record 9's 512-character memo.
std::vector<Seen> shared(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t a = row_of(c.m, 8, "NOTES"), b = row_of(c.m, 11, "NOTES");
  set_pointer(c, 11, "NOTES", std::to_string(c.m.rows[a].pointer));
  v[b] = v[a];
  return v;
}

// The memo file cut 100 bytes into the last memo (record 14 NOTES, 700
// characters): its stored length now runs past the end (dBASE IV, FoxPro), or
// its text runs to the end without a terminator (dBASE III): Too big.
std::vector<Seen> truncated(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 13, "NOTES");
  const uint64_t size = static_cast<uint64_t>(c.m.rows[i].pointer) * static_cast<uint64_t>(c.m.block_size) + 100;
  fs::resize_file(c.dir / c.m.memo, size);
  c.m.memo_bytes = static_cast<long>(size);
  Seen& s = v[i];
  const auto block_size = static_cast<uint64_t>(c.m.block_size);
  const int64_t limit = static_cast<int64_t>((size + block_size - 1) / block_size);
  if (is_dbase3(c.m)) {
    s.len = 100;
    s.blks = blocks_for("III", 100, c.m.block_size);
  }
  s.cls = "TooBig";
  // python3-dbf's empty memo of record 14 EXTRA lay after it and is now beyond the end.
  for (size_t j = 0; j < v.size(); ++j)
    if (c.m.rows[j].pointer >= limit) v[j].what = Seen::Beyond;
  return v;
}

// The terminator of the dBASE III memo stored last in the file zeroed: its text
// now runs to the end of the file, Too big.  Files of the other kinds hold no
// terminator; they stay as they are.
std::vector<Seen> unterminated(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  if (!is_dbase3(c.m)) return v;
  size_t last = 0;
  for (size_t j = 0; j < c.m.rows.size(); ++j)
    if (c.m.rows[j].pointer > c.m.rows[last].pointer) last = j;
  const uint64_t at = static_cast<uint64_t>(c.m.rows[last].pointer) * static_cast<uint64_t>(c.m.block_size);
  const uint64_t end = at + static_cast<uint64_t>(c.m.rows[last].len);
  patch(c.dir / c.m.memo, end, std::string(2, '\0'));
  const long len = static_cast<long>(fs::file_size(c.dir / c.m.memo) - at);
  for (size_t j = 0; j < v.size(); ++j)
    if (c.m.rows[j].pointer == c.m.rows[last].pointer) {
      v[j].cls = "TooBig";
      v[j].len = len;
      v[j].blks = blocks_for("III", len, c.m.block_size);
    }
  return v;
}

// Record 1 OLE, a general field's binary bytes, points far beyond the file.
std::vector<Seen> general_beyond(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 0, "OLE");
  set_pointer(c, 0, "OLE", "999999");
  v[i].what = Seen::Beyond;
  v[i].block = 999999;
  return v;
}

// Record 2 NOTES ("OK") made to claim its blocks up to and into record 2's
// picture, which follows its empty general memo: the general memo's block and
// the picture's first block lie inside the text memo.  FoxPro files only.
std::vector<Seen> text_into_picture(Copy& c) {
  std::vector<Seen> v = clean_view(c.m);
  const size_t i = row_of(c.m, 1, "NOTES"), pic = row_of(c.m, 1, "PIC");
  const int64_t from = c.m.rows[i].pointer, to = c.m.rows[pic].pointer;
  EXPECT_LT(from, to);
  const long len = static_cast<long>((to - from) * c.m.block_size - 8 + 1);
  patch(c.dir / c.m.memo, static_cast<uint64_t>(from) * static_cast<uint64_t>(c.m.block_size) + 4,
        std::string{static_cast<char>(len >> 24), static_cast<char>(len >> 16 & 0xFF), static_cast<char>(len >> 8 & 0xFF),
                    static_cast<char>(len & 0xFF)});
  v[i].len = len;
  v[i].blks = blocks_for("FOX", len, c.m.block_size);
  return v;
}

// Damages of the general and picture fields, on the kinds that have them.
const std::vector<Damage> kGeneralPictureDamages = {
    {"general_beyond", general_beyond, ""},
    {"general_beyond_x", general_beyond, "/X"},
    {"text_into_picture_x", text_into_picture, "/X"},
    {"text_into_picture_o", text_into_picture, "/O"},
};

const std::vector<Damage> kDamages = {
    {"beyond", beyond, ""}, {"beyond_x", beyond, "/X"}, {"letters", letters, ""}, {"header", header, ""},
    {"shared", shared, "/X"}, {"truncated", truncated, ""}, {"unterminated", unterminated, ""},
};

struct DamageCase {
  Kind kind;
  Damage damage;
};
void PrintTo(const DamageCase& d, std::ostream* os) { *os << name_of(d.kind) << " " << d.damage.name; }

// A binary pointer is a number whatever its bytes: it cannot hold letters.
bool binary_kind(const Kind& k) { return k.peer == "pydbf" && k.kind.rfind("vfp", 0) == 0; }

std::vector<DamageCase> damage_cases() {
  std::vector<DamageCase> v;
  for (const Kind& k : kDamaged) {
    for (const Damage& d : kDamages)
      if (!(binary_kind(k) && d.name == "letters")) v.push_back({k, d});
    if (gp_kind(k))
      for (const Damage& d : kGeneralPictureDamages) v.push_back({k, d});
  }
  return v;
}

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, GivesTheFindingsOfTheRules) {
  const DamageCase& dc = GetParam();
  NEED(dc.kind.peer);
  Copy c = copy_of(dc.kind, "dmg-" + dc.damage.name);
  const std::vector<Seen> view = dc.damage.apply(c);
  const Result r = korvelin(c.dir, c.table + " " + dc.damage.switches);
  ASSERT_EQ(r.status, 0) << r.err;
  const bool x = dc.damage.switches.find("/X") != std::string::npos;
  const bool o = dc.damage.switches.find("/O") != std::string::npos;
  const Expected e = expect_run(c.m, view, x, o, threading_lines(c.m, c.m.memo_bytes));
  EXPECT_EQ(report_lines(r.out), e.lines) << r.out;
  expect_summary(r, e, c.m, static_cast<long>(fs::file_size(c.dir / c.m.memo)));
}

INSTANTIATE_TEST_SUITE_P(Peers, Damaged, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& i) {
                           return name_of(i.param.kind) + "_" + i.param.damage.name;
                         });

// --- repairs --------------------------------------------------------------------

// The readers' views of the clean table, taken once per kind.
const std::map<std::string, Readback>& clean_reads(const Kind& k) {
  static std::map<std::string, std::map<std::string, Readback>> cache;
  auto it = cache.find(name_of(k));
  if (it != cache.end()) return it->second;
  const fs::path dir = pristine(k);
  std::map<std::string, Readback> reads;
  for (const std::string& rd : kReaders)
    if (have(rd)) reads[rd] = read_with(rd, dir, k.kind + ".dbf");
  return cache[name_of(k)] = reads;
}

// After a repair every reader that read the clean table still opens it and
// reads every record; each memo it read right before reads the same now,
// except the damaged ones: `blanked` ones read empty, `changed` ones are
// left to the caller.
void expect_peers_read(const Kind& k, const Copy& c, const std::set<std::pair<int, std::string>>& blanked,
                       const std::set<std::pair<int, std::string>>& changed, const std::set<std::string>& may_refuse = {}) {
  SCOPED_TRACE(name_of(k));
  const auto stored = stored_texts(c, k.kind);
  for (const auto& [rd, before] : clean_reads(k)) {
    if (before.refused) continue;
    const Readback after = read_with(rd, c.dir, c.table);
    if (after.refused && may_refuse.count(rd)) continue;
    EXPECT_FALSE(after.refused) << rd << " refuses the repaired table";
    for (const auto& [key, text] : stored) {
      if (changed.count(key)) continue;
      const auto was = before.memo.find(key);
      if (was == before.memo.end() || was->second != text) continue;  // the reader's own misreading
      const auto now = after.memo.find(key);
      ASSERT_NE(now, after.memo.end()) << rd << " cannot read record " << key.first << " " << key.second;
      if (blanked.count(key)) EXPECT_EQ(now->second, "") << rd << " record " << key.first << " " << key.second;
      else EXPECT_EQ(now->second, text) << rd << " record " << key.first << " " << key.second;
    }
  }
}

using Key = std::pair<int, std::string>;

// The memos whose pointers the table repair blanks: Deleted and Lost ones.
std::set<Key> blanked_by_fix(const Manifest& m, const std::vector<Seen>& view) {
  std::set<Key> b;
  for (size_t i = 0; i < view.size(); ++i)
    if (view[i].what == Seen::Beyond || view[i].what == Seen::Malformed ||
        (view[i].what == Seen::Read && view[i].cls == "Deleted"))
      b.insert({m.rows[i].rec, m.rows[i].field});
  return b;
}

// Applies several damages; a later one's view of a pointer wins where it differs from the clean view.
std::vector<Seen> apply_all(Copy& c, std::initializer_list<std::vector<Seen> (*)(Copy&)> damages) {
  const std::vector<Seen> clean = clean_view(c.m);
  std::vector<Seen> v = clean;
  for (auto d : damages) {
    const std::vector<Seen> one = d(c);
    for (size_t i = 0; i < v.size(); ++i)
      if (one[i].what != clean[i].what || one[i].cls != clean[i].cls || one[i].len != clean[i].len) v[i] = one[i];
  }
  return v;
}

std::string be32(uint32_t v) {
  std::string s = le32(v);
  std::reverse(s.begin(), s.end());
  return s;
}

// A memo file after its header rewrite: only the next free block and the block
// size field are stored; every other byte the writer put there stays.  The next
// free block is the chain start as read when the threading pass found nothing
// (so a sound chain is kept), else the block limit.
std::string header_rewritten(const Manifest& m, std::string memo) {
  const auto block_size = static_cast<size_t>(m.block_size);
  const uint32_t limit = static_cast<uint32_t>((memo.size() + block_size - 1) / block_size);
  const uint32_t bs = static_cast<uint32_t>(m.block_size);
  const bool chain_sound = threading_lines(m, static_cast<long>(memo.size())).empty();
  if (is_fox(m)) {
    if (!chain_sound) memo.replace(0, 4, be32(limit));
    memo.replace(4, 4, be32(bs));
  } else {
    if (!chain_sound) memo.replace(0, 4, le32(limit));
    memo.replace(20, 4, le32(bs));
  }
  return memo;
}

class Repaired : public ::testing::TestWithParam<Kind> {};

// /F on a pointer beyond the file, a pointer with letters and a zeroed header
// (and a general field's pointer beyond the file): those pointers become blanks
// (four zero bytes where binary).
TEST_P(Repaired, TableRepairBlanksOnlyBadPointers) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "fix-f");
  std::vector<Seen> view;
  if (gp_kind(k))
    view = binary_kind(k) ? apply_all(c, {beyond, header, general_beyond})
                          : apply_all(c, {beyond, letters, header, general_beyond});
  else
    view = binary_kind(k) ? apply_all(c, {beyond, header}) : apply_all(c, {beyond, letters, header});
  const std::set<Key> blanked = blanked_by_fix(c.m, view);
  const std::string memo_before = slurp(c.dir / c.m.memo);
  const Result r = korvelin(c.dir, c.table + " /F");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report_lines(r.out), expect_run(c.m, view, false, false).lines);
  EXPECT_EQ(hex(slurp(c.dir / c.m.memo)), hex(header_rewritten(c.m, memo_before)));
  std::set<int> records;
  for (const auto& b : blanked) records.insert(b.first);
  EXPECT_EQ(count_of(r.out, "\tErrors in DBF fixed.\n"), records.size());
  EXPECT_EQ(summary_value(r.out, "total errors"), static_cast<long>(blanked.size()));
  EXPECT_EQ(summary_value(r.out, "total fixed"), static_cast<long>(records.size()));
  const Layout l = layout(c.dir / c.table);
  const std::string dbf = slurp(c.dir / c.table), original = slurp(pristine(k) / c.table);
  // The table header rewrite keeps the writer's header byte for byte: the
  // terminator stays right after the descriptors, and python3-dbf's 263 bytes
  // after it are not written.
  // The version byte too (a 0x30 table stays one).
  EXPECT_EQ(hex(dbf.substr(0, l.header_len)), hex(original.substr(0, l.header_len)));
  EXPECT_EQ(dbf.size(), original.size());
  for (const Row& row : c.m.rows) {
    const auto [off, len] = l.field.at(row.field);
    const size_t at = l.header_len + static_cast<size_t>(row.rec) * l.rec_len + off;
    if (blanked.count({row.rec, row.field})) {
      EXPECT_EQ(hex(dbf.substr(at, len)), hex(cleared(c.m, len))) << row.rec << " " << row.field;
    } else {
      EXPECT_EQ(dbf.substr(at, len), original.substr(at, len)) << row.rec << " " << row.field;
    }
  }
  expect_peers_read(k, c, blanked, {});
  // Checked again, the table is clean.
  const Result again = korvelin(c.dir, c.table);
  EXPECT_EQ(report_lines(again.out), std::vector<std::string>{}) << again.out;
}

// /T on the truncated memo file: the question is asked once with the largest
// length the file still holds, the answer is stored as the memo's length (a
// dBASE III memo ended by 1A 1A), and the memo reads as that much of its text
// in every package.
TEST_P(Repaired, MemoRepairStoresTheAnsweredLength) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "fix-t");
  const std::vector<Seen> view = truncated(c);
  const std::string table_before = slurp(c.dir / c.table), memo_before = slurp(c.dir / c.m.memo);
  const Result r = korvelin(c.dir, c.table + " /T", "92\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The header rewrite, and the cut memo's block header with the answered
  // length in the layout it was read in (FoxPro: its type kept).
  std::string memo_expected = header_rewritten(c.m, memo_before);
  const size_t cut = row_of(c.m, 13, "NOTES");
  const size_t at = static_cast<size_t>(c.m.rows[cut].pointer) * static_cast<size_t>(c.m.block_size);
  if (is_dbase3(c.m)) memo_expected.replace(at + 92, 2, "\x1a\x1a");
  else memo_expected.replace(at, 8, is_fox(c.m) ? be32(1) + be32(92) : std::string("\xff\xff\x08\x00", 4) + le32(100));
  EXPECT_EQ(hex(slurp(c.dir / c.m.memo)), hex(memo_expected));
  const auto stored = stored_texts(c, k.kind);
  const std::pair<int, std::string> last = {13, "NOTES"};
  // The cut-off chain start is a threading finding, counted with a repair switch.
  const long threading = static_cast<long>(threading_lines(c.m, c.m.memo_bytes).size());
  // The largest length that fits: the 100 bytes the file holds of the memo,
  // less its block header or terminator (the memo is the file's last); a
  // dBASE III memo's never more than block size - 8.
  const long fits = is_dbase3(c.m) ? std::min<long>(99, c.m.block_size - 8) : 92;
  const std::string q = "\tWhat is the length of this memo (" + std::to_string(fits) +
                        " is a safe guess)? \tErrors in DBT fixed.\n";
  EXPECT_EQ(count_of(r.out, q), 1u) << r.out;
  EXPECT_EQ(total(r.out, "total fixed"), threading + 1);
  EXPECT_EQ(slurp(c.dir / c.table), table_before);
  EXPECT_EQ(report_lines(r.out), expect_run(c.m, view, false, false, threading_lines(c.m, c.m.memo_bytes)).lines);
  std::set<Key> changed = blanked_by_fix(c.m, view);  // not blanked without /F, but beyond the end now
  changed.insert(last);
  // /T leaves python3-dbf's pointer beyond the end in place: python3-dbfread and
  // pgdbf stop at it (pgdbf with "A memo record past the end of the memofile was
  // requested"); they read the repaired memo once /F has blanked that pointer.
  std::set<std::string> may_refuse;
  for (const Key& key : changed)
    if (key != last) may_refuse.insert({"dbfread", "pgdbf"});
  expect_peers_read(k, c, {}, changed, may_refuse);
  // Every reader that read the memo before reads its first 92 characters.
  for (const auto& [rd, before] : clean_reads(k)) {
    if (before.refused || before.memo.count(last) == 0 || before.memo.at(last) != stored.at(last)) continue;
    if (rd == "xbase64" && is_dbase3(c.m)) continue;  // crashes on unpadded .dbt files (README.md)
    if (may_refuse.count(rd)) continue;
    const Readback after = read_with(rd, c.dir, c.table);
    ASSERT_EQ(after.memo.count(last), 1u) << rd;
    EXPECT_EQ(after.memo.at(last), stored.at(last).substr(0, 92)) << rd;
  }
}

// /B on a record with a pointer beyond the file and the truncated last memo.
TEST_P(Repaired, BothRepairsInOneRun) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "fix-b");
  const std::vector<Seen> view = apply_all(c, {beyond, truncated});
  const Result r = korvelin(c.dir, c.table + " /B", "92\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tDBF/data header updated and fixed.\n\tDBT/memo header updated and fixed.\n"), std::string::npos);
  EXPECT_EQ(report_lines(r.out), expect_run(c.m, view, false, false, threading_lines(c.m, c.m.memo_bytes)).lines);
  expect_peers_read(k, c, blanked_by_fix(c.m, view), {{13, "NOTES"}});
  const Layout l = layout(c.dir / c.table);
  EXPECT_EQ(hex(slurp(c.dir / c.table).substr(0, l.header_len)), hex(slurp(pristine(k) / c.table).substr(0, l.header_len)));
  const Result again = korvelin(c.dir, c.table);
  EXPECT_EQ(report_lines(again.out), std::vector<std::string>{}) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Peers, Repaired, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<Kind>& i) { return name_of(i.param); });

// --- the free chain ---------------------------------------------------------------

// xbase64 db4free: chain 3 -> 13 -> 22 -> 39 (the file's block count).
struct ChainCase {
  std::string name;
  uint32_t block, link;  // the link written into `block`
  std::string expected;  // the threading line
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, ThreadingFindsTheFaultAndTheRepairCutsTheChain) {
  NEED("xbase64");
  const ChainCase& cc = GetParam();
  const Kind k{"xbase64", "db4free", ""};
  Copy c = copy_of(k, "chain-" + cc.name);
  patch(c.dir / c.m.memo, static_cast<uint64_t>(cc.block) * 512, le32(cc.link));
  const Result r = korvelin(c.dir, c.table);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = report_lines(r.out);
  ASSERT_FALSE(lines.empty()) << r.out;
  EXPECT_EQ(lines[0], cc.expected);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(summary_value(r.out, "total errors"), 1);   // counted without a repair switch too
  EXPECT_EQ(r.out.find("total fixed: 0\n") != std::string::npos, true) << r.out;

  const Result fixed = korvelin(c.dir, c.table + " /F");
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(summary_value(fixed.out, "total errors"), 1);
  EXPECT_EQ(summary_value(fixed.out, "total fixed"), 1);
  EXPECT_EQ(slurp(c.dir / c.m.memo).substr(0, 4), le32(39));
  expect_peers_read(k, c, {}, {});
  const Result again = korvelin(c.dir, c.table);
  EXPECT_EQ(report_lines(again.out), std::vector<std::string>{}) << again.out;
}

// A sound chain of free blocks survives every repair switch: the header rewrite
// stores the chain start as read, so the memo file keeps every byte, and the
// table still reads in every package.
TEST(Chain, SoundChainIsKeptByTheRepairs) {
  NEED("xbase64");
  const Kind k{"xbase64", "db4free", ""};
  for (const char* sw : {"/F", "/T", "/B"}) {
    SCOPED_TRACE(sw);
    Copy c = copy_of(k, std::string("chain-kept-") + (sw + 1));
    const std::string memo_before = slurp(c.dir / c.m.memo);
    const Result r = korvelin(c.dir, c.table + " " + sw);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_lines(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(hex(slurp(c.dir / c.m.memo)), hex(memo_before));
    expect_peers_read(k, c, {}, {});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Chain,
    ::testing::Values(
        // Block 13's link beyond the file: the last header read is block 13's (2 blocks: length 2 - 8).
        ChainCase{"broken", 13, 9999, line(0, "waste", 9999, 512, "IV", -6, 1, "Free lost")},
        // Block 22 linked back to 3: after 39 steps the block read last is 22 (8 blocks: length 0).
        ChainCase{"loop", 22, 3, line(0, "waste", 22, 512, "IV", 0, 1, "Free loop")},
        // Block 22 linked to the memo in use at block 1 (10 characters).
        ChainCase{"used", 22, 1, line(0, "waste", 1, 512, "IV", 10, 1, "Free used")}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return i.param.name; });

// --- kept work files ----------------------------------------------------------------

std::vector<std::string> fields_read(const std::string& reader, const fs::path& dir, const std::string& table) {
  const Result r = sh(dir, quote(kPeers + "/read_fields") + " " + reader + " " + table);
  EXPECT_EQ(r.status, 0) << reader << ": " << r.err;
  std::vector<std::string> v;
  std::istringstream in(r.out);
  std::string l;
  while (std::getline(in, l)) {
    // Perl XBase drops trailing white space (bytes 09 to 0D and 20) of character
    // values, binary ones included: drop it for every reader.
    std::istringstream ls(l);
    std::string rec, f, norm;
    ls >> rec;
    while (ls >> f) {
      static const std::set<std::string> white = {"09", "0a", "0b", "0c", "0d", "20"};
      while (f.size() >= 2 && white.count(f.substr(f.size() - 2))) f.resize(f.size() - 2);
      norm += " " + (f.empty() ? std::string("-") : f);
    }
    v.push_back(norm);
  }
  return v;
}

class Kept : public ::testing::TestWithParam<Kind> {};

// With _BLOCKS set the work table holds one record per memo pointer, as every
// reader sees it, and Perl XBase walks the index in the order of the /O listing.
TEST_P(Kept, WorkFilesReadInThePackages) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "kept");
  const Result r = korvelin(c.dir, c.table + " /O", "", "_BLOCKS=1");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(c.dir / "_BLOCKS.DBF"));
  ASSERT_TRUE(fs::exists(c.dir / "_BLOCKS.NDX"));
  // The /O listing follows the scan's lines: one line per memo pointer.
  std::vector<std::string> listing = printed_report_lines(r.out);
  const size_t entries = static_cast<size_t>(
      std::count_if(c.m.rows.begin(), c.m.rows.end(), [](const Row& row) { return row.pointer >= 0; }));
  ASSERT_GE(listing.size(), entries);
  listing.erase(listing.begin(), listing.end() - static_cast<std::ptrdiff_t>(entries));

  // The work records the run wrote, in the /O order: BLK_RECNO LE, BLK_NAME, BLK_NO BE, kind, BLK_LEN LE.
  const uint8_t kind = static_cast<uint8_t>(is_fox(c.m) ? 0xF5 : is_dbase3(c.m) ? 0x83 : 0x8B);
  std::vector<std::string> in_order;
  for (const std::string& l : listing) {
    const uint32_t rec = static_cast<uint32_t>(std::stol(l.substr(0, 10)));
    std::string name = l.substr(11, 10);
    const uint32_t block = static_cast<uint32_t>(std::stol(l.substr(22, 10)));
    const uint32_t len = static_cast<uint32_t>(std::stol(l.substr(48, 10)));
    const std::string be = {static_cast<char>(block >> 24), static_cast<char>(block >> 16 & 0xFF),
                            static_cast<char>(block >> 8 & 0xFF), static_cast<char>(block & 0xFF)};
    std::string fields[] = {le32(rec), name, be, std::string(1, static_cast<char>(kind)), le32(len)};
    std::string norm;
    for (std::string& f : fields) {
      while (!f.empty() && (f.back() == ' ' || (f.back() >= '\t' && f.back() <= '\r'))) f.pop_back();
      norm += " " + (f.empty() ? std::string("-") : hex(f));
    }
    in_order.push_back(norm);
  }
  std::vector<std::string> sorted_listing = in_order;
  std::sort(sorted_listing.begin(), sorted_listing.end());

  std::vector<std::string> by_dbfread;
  for (const std::string rd : {"dbfread", "pydbf", "perl"}) {
    if (!have(rd)) continue;
    std::vector<std::string> got = fields_read(rd, c.dir, "_BLOCKS.DBF");
    if (std::string(rd) == "dbfread") by_dbfread = got;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sorted_listing) << rd;
  }

  // The index walk gives work record numbers; their records in walk order are the /O listing.
  if (!have("perl")) return;
  if (by_dbfread.empty()) by_dbfread = fields_read("perl", c.dir, "_BLOCKS.DBF");
  const Result walk = sh(c.dir, quote(kPeers + "/walk_ndx_perl") + " _BLOCKS.NDX");
  ASSERT_EQ(walk.status, 0) << walk.err;
  std::vector<std::string> walked;
  std::istringstream in(walk.out);
  std::string key;
  long recno;
  while (in >> key >> recno) {
    ASSERT_GE(recno, 1);
    ASSERT_LE(static_cast<size_t>(recno), by_dbfread.size());
    walked.push_back(by_dbfread[static_cast<size_t>(recno - 1)]);
  }
  EXPECT_EQ(walked, in_order);
}

INSTANTIATE_TEST_SUITE_P(Peers, Kept,
                         ::testing::Values(Kind{"pydbf", "db3", ""}, Kind{"pydbf", "fp64", ""}, Kind{"perl", "db4", ""},
                                           Kind{"xbase64", "db4", ""}, Kind{"pydbf", "vfp", ""},
                                           Kind{"pydbf", "vfp512", ""}, Kind{"perl", "v30", ""},
                                           Kind{"pydbf", "vfpgp", ""}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return name_of(i.param); });

// --- tables of the later FoxPro form (version byte 0x30) ----------------------------

// Their memo file is the .fpt whatever the case of its name; /3 and /4 still
// force a dBASE kind, and with it a .dbt, which these tables do not have.
TEST(Version30, TheMemoFileIsTheFptWhateverItsCase) {
  for (const Kind& k : {Kind{"perl", "v30", ""}, Kind{"pydbf", "vfp", ""}}) {
    SCOPED_TRACE(name_of(k));
    if (!have(k.peer)) continue;
    Copy c = copy_of(k, "v30-name");
    const Result r = korvelin(c.dir, c.table);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t       DBT type: FOXPRO\n"), std::string::npos) << r.out;
    fs::rename(c.dir / c.m.memo, c.dir / (k.kind + ".FPT"));
    const Result upper = korvelin(c.dir, c.table);
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(report_lines(upper.out), report_lines(r.out));
    for (const std::string sw : {"/3", "/4"}) {
      const Result forced = korvelin(c.dir, c.table + " " + sw);
      EXPECT_EQ(forced.status, 2) << sw;
      EXPECT_NE(forced.err.find(k.kind + ".DBT"), std::string::npos) << sw << forced.err;
    }
  }
}

// A header rewrite keeps the version byte whatever kind /7 forced: the table
// stays one of its form and every reader reads the same memos.
TEST(Version30, ForcedKindKeepsTheVersionByte) {
  for (const Kind& k : {Kind{"perl", "v30", ""}, Kind{"pydbf", "vfp", ""}}) {
    SCOPED_TRACE(name_of(k));
    if (!have(k.peer)) continue;
    Copy c = copy_of(k, "v30-fix7");
    const std::string before = slurp(c.dir / c.table);
    const Result plain = korvelin(c.dir, c.table);
    const Result r = korvelin(c.dir, c.table + " /F /7");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_lines(r.out), report_lines(plain.out)) << r.out;
    const std::string after = slurp(c.dir / c.table);
    EXPECT_EQ(static_cast<uint8_t>(after[0]), 0x30);
    const Layout l = layout(c.dir / c.table);
    EXPECT_EQ(hex(after.substr(0, l.header_len)), hex(before.substr(0, l.header_len)));
    expect_peers_read(k, c, blanked_by_fix(c.m, clean_view(c.m)), {});
  }
}

// python3-dbf's table with the path of a database container in the 263 bytes
// after its terminator checks as the plain one does, and a repair leaves the
// path where it is.
TEST(Version30, ContainerPathAfterTheDescriptors) {
  NEED("pydbf");
  const Kind k{"pydbf", "vfp", ""};
  Copy c = copy_of(k, "vfp-dbc");
  const Result plain = korvelin(c.dir, c.table);
  const Layout l = layout(c.dir / c.table);
  const std::string before = slurp(c.dir / c.table);
  const size_t terminator = 32 + 32 * l.field.size();
  ASSERT_EQ(before.at(terminator), '\r');
  ASSERT_EQ(l.header_len, terminator + 1 + 263);
  const std::string path = "..\\data\\sales.dbc";
  patch(c.dir / c.table, terminator + 1, path);
  const Result r = korvelin(c.dir, c.table);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  for (const std::string sw : {"/X /O", "/F"}) {
    const Result again = korvelin(c.dir, c.table + " " + sw);
    ASSERT_EQ(again.status, 0) << sw << again.err;
    EXPECT_NE(again.out.find("\t    # of fields: 3\n"), std::string::npos) << again.out;
  }
  EXPECT_EQ(slurp(c.dir / c.table).substr(terminator, 1 + path.size()), "\r" + path);
  expect_peers_read(k, c, blanked_by_fix(c.m, clean_view(c.m)), {});
}

// Perl XBase's `version => 4` writes 0x84: its dBASE IV memos check clean as
// given, and with /4 and /3 as well (blocks beginning FF FF are dBASE IV blocks).
TEST(Version84, ChecksCleanAsGivenAndForced) {
  NEED("perl");
  for (const std::string sw : {"", "/4", "/3"}) {
    Copy c = copy_of({"perl", "db4", ""}, "v84" + std::string(sw.empty() ? "" : sw.substr(1)));
    const Result r = korvelin(c.dir, c.table + " " + sw);
    ASSERT_EQ(r.status, 0) << sw << r.err;
    const Expected e = expect_run(c.m, clean_view(c.m), false, false);
    EXPECT_EQ(report_lines(r.out), e.lines) << sw;
    EXPECT_EQ(summary_value(r.out, "# of memos"), e.memos) << sw;
  }
}

// --- damaged table headers and records ---------------------------------------------

// Kinds the table damage runs on: every writer, dBASE III, dBASE IV, FoxPro
// (python3-dbf's with 263 bytes after the terminator) and the later FoxPro form.
const std::vector<Kind> kTableDamaged = {
    {"pydbf", "db3", ""}, {"pydbf", "fp64", ""}, {"pydbf", "vfp", ""}, {"perl", "db3", ""},
    {"perl", "db4", ""},  {"perl", "fox", ""},   {"xbase64", "db4", ""},
};

uint32_t u16_at(const std::string& d, size_t at) {
  return uint32_t{static_cast<uint8_t>(d[at])} | uint32_t{static_cast<uint8_t>(d[at + 1])} << 8;
}
uint32_t u32_at(const std::string& d, size_t at) { return u16_at(d, at) | u16_at(d, at + 2) << 16; }
std::string le16(uint32_t v) { return le32(v).substr(0, 2); }

std::string table_error(const std::string& text) { return "\tTable error: " + text + "\n"; }

// The clean view with the records from `from` on left unread.
std::vector<Seen> records_before(const Manifest& m, int from) {
  std::vector<Seen> v = clean_view(m);
  for (size_t i = 0; i < v.size(); ++i)
    if (m.rows[i].rec >= from) v[i] = Seen{};
  return v;
}

struct TableDamageResult {
  std::vector<std::string> lines;   // the table error lines, in order
  int records = 14;                 // the records the scan reads
  bool restored_by_fix = true;      // /F makes the table what it makes of the undamaged one
};

struct TableDamage {
  std::string name;
  TableDamageResult (*apply)(Copy& c);
};

// One bit of the header length, the record length or the count flipped; the
// file cut inside its last record.
TableDamageResult header_length_bit(Copy& c) {
  const Layout l = layout(c.dir / c.table);
  const uint32_t flipped = l.header_len ^ 1;
  patch(c.dir / c.table, 8, le16(flipped));
  return {{table_error("header length " + std::to_string(flipped) + ", its fields give " + std::to_string(l.header_len))}};
}
TableDamageResult record_length_bit(Copy& c) {
  const Layout l = layout(c.dir / c.table);
  const uint32_t flipped = l.rec_len ^ 2;
  patch(c.dir / c.table, 10, le16(flipped));
  return {{table_error("record length " + std::to_string(flipped) + ", its fields give " + std::to_string(l.rec_len))}};
}
TableDamageResult count_up_bit(Copy& c) {
  patch(c.dir / c.table, 4, le32(15));
  return {{table_error("the header counts 15 records, the file holds 14")}};
}
TableDamageResult count_down_bit(Copy& c) {
  patch(c.dir / c.table, 4, le32(6));
  return {{table_error("the file holds 8 records after the 6 the header counts")}, 6, false};
}
TableDamageResult cut_inside_last_record(Copy& c) {
  const Layout l = layout(c.dir / c.table);
  fs::resize_file(c.dir / c.table, l.header_len + 13 * l.rec_len + l.rec_len / 2);
  return {{table_error("the header counts 14 records, the file holds 13")}, 13, false};
}

const std::vector<TableDamage> kTableDamages = {
    {"header_length_bit", header_length_bit}, {"record_length_bit", record_length_bit},
    {"count_up_bit", count_up_bit},           {"count_down_bit", count_down_bit},
    {"cut_inside_last_record", cut_inside_last_record},
};

struct TableDamageCase {
  Kind kind;
  TableDamage damage;
};
void PrintTo(const TableDamageCase& d, std::ostream* os) { *os << name_of(d.kind) << " " << d.damage.name; }

std::vector<TableDamageCase> table_damage_cases() {
  std::vector<TableDamageCase> v;
  for (const Kind& k : kTableDamaged)
    for (const TableDamage& d : kTableDamages) v.push_back({k, d});
  return v;
}

class TableDamaged : public ::testing::TestWithParam<TableDamageCase> {};

// The check names what the header holds against what the fields and the file
// give, right after the table's description, counts it, and reads every record
// the file holds where it is; /F writes the header the fields give, after which
// every package reads every record and sound memo as before the damage.
TEST_P(TableDamaged, FoundAndRepaired) {
  const TableDamageCase& dc = GetParam();
  NEED(dc.kind.peer);
  Copy c = copy_of(dc.kind, "tbl-" + dc.damage.name);
  const TableDamageResult d = dc.damage.apply(c);
  const std::string memo = slurp(c.dir / c.m.memo);
  const Result r = korvelin(c.dir, c.table);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fields = "\t    # of fields: " + std::to_string(1 + memo_field_count(c.m)) + "\n";
  std::string joined;
  for (const std::string& line : d.lines) joined += line;
  EXPECT_NE(r.out.find(fields + joined + "\t  # memo fields: "), std::string::npos) << r.out;
  Expected e = expect_run(c.m, records_before(c.m, d.records), false, false);
  EXPECT_EQ(report_lines(r.out), e.lines) << r.out;
  e.errors += static_cast<long>(d.lines.size());
  expect_summary(r, e, c.m, static_cast<long>(memo.size()));

  // The same table undamaged, repaired by /F, for comparison.
  Copy clean = copy_of(dc.kind, "tbl-clean-" + dc.damage.name);
  ASSERT_EQ(korvelin(clean.dir, clean.table + " /F").status, 0);
  const Result f = korvelin(c.dir, c.table + " /F");
  ASSERT_EQ(f.status, 0) << f.err;
  const std::set<Key> blanked = blanked_by_fix(c.m, records_before(c.m, d.records));
  const long fixes = d.restored_by_fix ? static_cast<long>(d.lines.size()) : (d.records == 13 ? 1 : 0);
  std::set<int> rewritten;
  for (const Key& b : blanked) rewritten.insert(b.first);
  EXPECT_EQ(total(f.out, "total fixed"), fixes + static_cast<long>(rewritten.size())) << f.out;
  if (d.restored_by_fix) {
    EXPECT_EQ(hex(slurp(c.dir / c.table)), hex(slurp(clean.dir / clean.table)));
    expect_peers_read(dc.kind, c, blanked_by_fix(c.m, clean_view(c.m)), {});
  } else if (d.records == 13) {
    // Cut: the header counts the 13 records the file still holds, which read as before.
    EXPECT_EQ(u32_at(slurp(c.dir / c.table), 4), 13u);
    std::set<Key> lost;
    for (const Row& row : c.m.rows)
      if (row.rec >= 13) lost.insert({row.rec, row.field});
    expect_peers_read(dc.kind, c, blanked, lost);
  } else {
    EXPECT_EQ(u32_at(slurp(c.dir / c.table), 4), 6u);   // not repaired
  }
  // Checked again after /F: no table error is left.
  const Result again = korvelin(c.dir, c.table);
  EXPECT_EQ(again.out.find("Table error") == std::string::npos, d.restored_by_fix || d.records == 13) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Peers, TableDamaged, ::testing::ValuesIn(table_damage_cases()),
                         [](const ::testing::TestParamInfo<TableDamageCase>& i) {
                           return name_of(i.param.kind) + "_" + i.param.damage.name;
                         });

class TableKinds : public ::testing::TestWithParam<Kind> {};

// 512 zero bytes at offset 512, the second sector of the file: the records
// whose first byte falls inside are damaged, one line for the run; /F leaves
// their delete flags, and every record outside the zeroed bytes reads as before.
TEST_P(TableKinds, ZeroedSectorGivesDamagedRecords) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "tbl-sector");
  const Layout l = layout(c.dir / c.table);
  // Up to the last record, so that the file keeps its size and its end.
  const size_t end = std::min<size_t>(1024, l.header_len + 13 * l.rec_len);
  ASSERT_GT(end, 512u) << "the table is too small for the case";
  patch(c.dir / c.table, 512, std::string(end - 512, '\0'));
  int first = -1, damaged = 0;
  for (int rec = 0; rec < 14; ++rec) {
    const size_t at = l.header_len + static_cast<size_t>(rec) * l.rec_len;
    if (at >= 512 && at < end) {
      if (first < 0) first = rec;
      ++damaged;
    }
  }
  ASSERT_GE(first, 0);
  const Result r = korvelin(c.dir, c.table + " /F");
  ASSERT_EQ(r.status, 0) << r.err;
  char line[64];
  std::snprintf(line, sizeof line, "%10d Record damaged (first byte 0x00)\n", first + 1);
  EXPECT_EQ(count_of(r.out, "Record damaged"), 1u) << r.out;
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  const std::string dbf = slurp(c.dir / c.table);
  for (int rec = first; rec < first + damaged; ++rec)
    EXPECT_EQ(dbf[l.header_len + static_cast<size_t>(rec) * l.rec_len], '\0') << rec;
  std::set<Key> zeroed;
  for (const Row& row : c.m.rows) {
    const size_t rec_at = l.header_len + static_cast<size_t>(row.rec) * l.rec_len;
    if (rec_at + l.rec_len > 512 && rec_at < end) zeroed.insert({row.rec, row.field});
  }
  // python3-dbfread and pgdbf pass over a record whose flag is neither blank
  // nor * as they pass over deleted ones, so that the records after it come
  // with other numbers: for them only the records before the zeroed bytes are
  // compared.
  std::set<Key> after_zeroed = zeroed;
  for (const Row& row : c.m.rows)
    if (l.header_len + static_cast<size_t>(row.rec) * l.rec_len >= 512) after_zeroed.insert({row.rec, row.field});
  const std::set<Key> blanked = blanked_by_fix(c.m, clean_view(c.m));
  const auto stored = stored_texts(c, k.kind);
  for (const auto& [rd, before] : clean_reads(k)) {
    if (before.refused) continue;
    SCOPED_TRACE(rd);
    const Readback after = read_with(rd, c.dir, c.table);
    const std::set<Key>& skip = rd == "dbfread" || rd == "pgdbf" ? after_zeroed : zeroed;
    for (const auto& [key, text] : stored) {
      const auto was = before.memo.find(key);
      if (skip.count(key) || was == before.memo.end() || was->second != text) continue;
      const auto now = after.memo.find(key);
      ASSERT_NE(now, after.memo.end()) << "record " << key.first << " " << key.second;
      EXPECT_EQ(now->second, blanked.count(key) ? std::string() : text) << "record " << key.first << " " << key.second;
    }
  }
}

// Beside the table's own memo file, in lower case as the packages name it, a
// stale copy in upper case (its memo blocks zeroed): the table's own is opened
// and named, the other is named as not used, and /F leaves every memo alone.
TEST_P(TableKinds, StaleUpperCaseMemoFileIsNotOpened) {
  const Kind k = GetParam();
  NEED(k.peer);
  Copy c = copy_of(k, "tbl-stale");
  std::string upper = c.m.memo;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
  std::string stale = slurp(c.dir / c.m.memo);
  const size_t header = static_cast<size_t>(header_size(c.m));
  stale.replace(header, stale.size() - header, std::string(stale.size() - header, '\0'));
  spit(c.dir / upper, stale);
  const Result r = korvelin(c.dir, c.table);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t       DBT name: " + c.m.memo + "\n\t     other file: " + upper + " (not used)\n"),
            std::string::npos)
      << r.out;
  const Expected e = expect_run(c.m, clean_view(c.m), false, false);
  EXPECT_EQ(report_lines(r.out), e.lines) << r.out;
  // What each package reads beside the stale file (python3-dbfread takes the
  // upper-case file of a 0x30 table: its memos read empty there).
  std::map<std::string, Readback> before;
  for (const auto& [rd, clean_read] : clean_reads(k))
    if (!clean_read.refused) before[rd] = read_with(rd, c.dir, c.table);
  const Result f = korvelin(c.dir, c.table + " /F");
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(slurp(c.dir / upper), stale);
  // /F blanks only the pointers it blanks in the table without the stale file.
  const std::set<Key> blanked = blanked_by_fix(c.m, clean_view(c.m));
  for (const auto& [rd, was] : before) {
    SCOPED_TRACE(rd);
    const Readback after = read_with(rd, c.dir, c.table);
    EXPECT_EQ(after.refused, was.refused);
    for (const auto& [key, text] : was.memo) {
      const auto now = after.memo.find(key);
      ASSERT_NE(now, after.memo.end()) << "record " << key.first << " " << key.second;
      EXPECT_EQ(now->second, blanked.count(key) ? std::string() : text) << "record " << key.first << " " << key.second;
    }
  }
  // Without the stale file every package reads every memo as the writer stored it.
  fs::remove(c.dir / upper);
  expect_peers_read(k, c, blanked, {});
}

INSTANTIATE_TEST_SUITE_P(Peers, TableKinds, ::testing::ValuesIn(kTableDamaged),
                         [](const ::testing::TestParamInfo<Kind>& i) { return name_of(i.param); });

// --- salvage ----------------------------------------------------------------------

// python3-dbf tables whose memos were edited (make_pydbf_edited.py): the memo
// file keeps every old version.  The texts as python3-dbf read them back:
// before the edits, each edited memo right after its edit, after all edits.
struct Edited {
  fs::path dir;
  std::string table, memo;
  std::vector<std::tuple<std::string, int, std::string, std::string>> texts;   // stage, rec, field, bytes
  std::string after(int rec, const std::string& field) const {
    for (const auto& [stage, r, f, b] : texts)
      if (stage == "after" && r == rec && f == field) return b;
    ADD_FAILURE() << "no text of " << rec << " " << field;
    return "";
  }
};

std::string unhex(const std::string& h) {
  std::string b;
  if (h == "-") return b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

Edited edited_copy(const std::string& kind, const std::string& test) {
  const fs::path src = work_root() / script_stamp() / ("pydbf_edited_" + kind);
  if (!fs::exists(src / (kind + ".texts"))) {
    const fs::path tmp = src.string() + ".tmp" + std::to_string(getpid());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const Result r = sh(tmp, "/usr/bin/python3 " + quote(kPeers + "/make_pydbf_edited.py") + " . " + kind);
    EXPECT_EQ(r.status, 0) << r.err;
    std::error_code ec;
    fs::rename(tmp, src, ec);
    if (ec) fs::remove_all(tmp);
  }
  Edited e;
  e.dir = work_root() / "runs" / (test + "-pydbf_edited_" + kind);
  fs::remove_all(e.dir);
  fs::create_directories(e.dir);
  for (const auto& f : fs::directory_iterator(src)) fs::copy_file(f.path(), e.dir / f.path().filename());
  e.table = kind + ".dbf";
  e.memo = kind + (kind == "db3" ? ".dbt" : ".fpt");
  std::istringstream in(slurp(e.dir / (kind + ".texts")));
  std::string stage, field, hex;
  int rec = 0;
  while (in >> stage >> rec >> field >> hex) e.texts.emplace_back(stage, rec, field, unhex(hex));
  return e;
}

// Where a record's memo field lies in the table: NAME C(12), NOTES M(10), EXTRA M(10).
uint64_t field_offset(const Edited& e, int rec, const std::string& field) {
  const std::string t = slurp(e.dir / e.table);
  const auto u16 = [&t](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(t[at])) |
                                            static_cast<unsigned>(static_cast<uint8_t>(t[at + 1])) << 8; };
  return u16(8) + static_cast<uint64_t>(rec) * u16(10) + (field == "NOTES" ? 13 : 23);
}

int64_t pointer_of(const Edited& e, int rec, const std::string& field) {
  const std::string p = slurp(e.dir / e.table).substr(field_offset(e, rec, field), 10);
  return std::stoll(p);
}

struct SalvagedFile {
  std::string bytes, why;
  nlohmann::json line;
};

// The salvage directory: every file the index lists, once, and nothing else.
std::vector<SalvagedFile> read_salvage(const fs::path& dir) {
  std::vector<SalvagedFile> out;
  std::set<std::string> listed;
  for (const std::string& l : ktest::lines(slurp(dir / "salvage.jsonl"))) {
    const nlohmann::json o = nlohmann::json::parse(l);
    const std::string name = o.at("file");
    EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
    const std::string bytes = slurp(dir / name);
    EXPECT_EQ(o.at("length").get<size_t>(), bytes.size()) << name;
    out.push_back({bytes, o.at("why"), o});
  }
  std::set<std::string> present;
  for (const auto& f : fs::directory_iterator(dir)) present.insert(f.path().filename().string());
  listed.insert("salvage.jsonl");
  EXPECT_EQ(present, listed);
  return out;
}

// The damage of the salvage tests, on a copy of an edited table:
//   the records from 10 (1-based) on zeroed, as a lost sector would leave them:
//     their memos are orphans now;
//   record 7's NOTES pointer set beyond the file (Lost): its memo is an orphan;
//   FoxPro: record 6's NOTES block given type 3 (Deleted), its length kept;
//   record 2's NOTES, the memo stored last in the file, made Too big: FoxPro,
//     its length word raised by 1000; dBASE III, its 1A 1A cut off the file.
// Returns the texts the salvage must hold, by why.
std::multimap<std::string, std::string> damage_for_salvage(const Edited& e, bool fox) {
  std::multimap<std::string, std::string> expect;
  // Every version but the last of each memo is an old one.
  std::map<std::pair<int, std::string>, std::vector<std::string>> versions;
  for (const auto& [stage, r, f, b] : e.texts)
    if (stage != "after") versions[{r, f}].push_back(b);
  for (auto& [key, v] : versions) {
    // "before" is the first version; a memo edited has its edits after it.
    for (size_t i = 0; i + 1 < v.size(); ++i)
      if (!v[i].empty()) expect.emplace("orphan", v[i]);
  }
  const uint64_t zero_from = field_offset(e, 9, "NOTES") - 13;
  const uint64_t zero_to = field_offset(e, 14, "NOTES") - 13;
  patch(e.dir / e.table, zero_from, std::string(zero_to - zero_from, '\0'));
  for (int r = 9; r < 14; ++r)
    for (const std::string f : {"NOTES", "EXTRA"})
      if (!e.after(r, f).empty()) expect.emplace("orphan", e.after(r, f));

  patch(e.dir / e.table, field_offset(e, 6, "NOTES"), ktest::ptr(999999));
  expect.emplace("orphan", e.after(6, "NOTES"));

  const fs::path memo = e.dir / e.memo;
  const int block_size = fox ? 64 : 512;
  const int64_t last = pointer_of(e, 1, "NOTES");
  if (fox) {
    const uint64_t at = static_cast<uint64_t>(pointer_of(e, 5, "NOTES")) * block_size;
    patch(memo, at, std::string("\0\0\0\x03", 4));
    expect.emplace("Deleted", e.after(5, "NOTES"));
    const uint32_t raised = static_cast<uint32_t>(e.after(1, "NOTES").size()) + 1000;
    patch(memo, static_cast<uint64_t>(last) * block_size + 4,
          std::string{static_cast<char>(raised >> 24), static_cast<char>(raised >> 16 & 0xFF),
                      static_cast<char>(raised >> 8 & 0xFF), static_cast<char>(raised & 0xFF)});
    EXPECT_EQ(fs::file_size(memo), static_cast<uint64_t>(last) * block_size + 8 + e.after(1, "NOTES").size());
  } else {
    const std::string bytes = slurp(memo);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1A\x1A");
    EXPECT_EQ(bytes.size() - 2, static_cast<uint64_t>(last) * block_size + e.after(1, "NOTES").size());
    fs::resize_file(memo, bytes.size() - 2);
  }
  expect.emplace("Too big", e.after(1, "NOTES"));
  return expect;
}

class SalvagePeers : public ::testing::TestWithParam<std::string> {};

// Every salvaged file holds exactly the bytes of a memo python3-dbf read before
// the damage, the index lists each file once, and every old version and every
// memo the damage left without a sound pointer is there.
TEST_P(SalvagePeers, HoldsTheOldVersionsAndTheMemosTheDamageLeftBehind) {
  NEED("pydbf");
  const std::string kind = GetParam();
  const Edited e = edited_copy(kind, "salvage");
  const std::multimap<std::string, std::string> expect = damage_for_salvage(e, kind != "db3");
  const Result r = korvelin(e.dir, e.table + " --salvage OUT");
  ASSERT_EQ(r.status, 0) << r.err;
  std::multimap<std::string, std::string> got;
  for (const SalvagedFile& f : read_salvage(e.dir / "OUT")) got.emplace(f.why, f.bytes);
  // Compared by why and length first, so that a difference reads shortly.
  const auto shape = [](const std::multimap<std::string, std::string>& m) {
    std::multiset<std::pair<std::string, size_t>> v;
    for (const auto& [why, bytes] : m) v.emplace(why, bytes.size());
    return v;
  };
  EXPECT_EQ(shape(got), shape(expect));
  const auto as_set = [](const std::multimap<std::string, std::string>& m) {
    return std::multiset<std::pair<std::string, std::string>>(m.begin(), m.end());
  };
  EXPECT_TRUE(as_set(got) == as_set(expect));
  EXPECT_NE(r.out.find("\t      salvaged: " + std::to_string(expect.size()) + " memo(s), "), std::string::npos)
      << r.out;
}

// With /F the salvage is taken before the repair: it holds the text of every
// pointer /F blanks (a Deleted one by its pointer, a Lost one as the orphan its
// memo became), and the Too big memo /F leaves alone.
TEST_P(SalvagePeers, WithFixHoldsTheTextOfEveryPointerBlanked) {
  NEED("pydbf");
  const std::string kind = GetParam();
  const Edited e = edited_copy(kind, "salvage-fix");
  (void)damage_for_salvage(e, kind != "db3");
  const std::string damaged = slurp(e.dir / e.table);
  const Result r = korvelin(e.dir, e.table + " /F --salvage OUT");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fixed = slurp(e.dir / e.table);
  std::set<std::string> salvaged;
  for (const SalvagedFile& f : read_salvage(e.dir / "OUT")) salvaged.insert(f.bytes);
  int blanked = 0;
  for (int rec = 0; rec < 14; ++rec) {
    for (const std::string field : {"NOTES", "EXTRA"}) {
      const uint64_t at = field_offset(e, rec, field);
      if (damaged.substr(at, 10) == fixed.substr(at, 10)) continue;
      ++blanked;
      EXPECT_EQ(fixed.substr(at, 10), std::string(10, ' '));
      EXPECT_EQ(salvaged.count(e.after(rec, field)), 1u) << rec << " " << field;
    }
  }
  EXPECT_EQ(blanked, kind == "db3" ? 1 : 2);
  EXPECT_EQ(salvaged.count(e.after(1, "NOTES")), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peers, SalvagePeers, ::testing::Values("db3", "fp64"));

}  // namespace

namespace {

// One bit of a python3-dbf FoxPro memo file header turns block size 64 into 96:
// nearly every memo then looks damaged, so /F refuses to repair and diagnoses
// the block size; /R64 /T mends the header, after which every package reads
// every memo again and the program checks the files clean.
TEST(Misread, FlippedBlockSizeIsRefusedThenMended) {
  NEED("pydbf");
  for (const std::string kind : {"fp64", "vfp"}) {
    SCOPED_TRACE(kind);
    const Kind k{"pydbf", kind, ""};
    Copy c = copy_of(k, "misread-" + kind);
    ASSERT_EQ(c.m.block_size, 64);
    const std::string memo_before = slurp(c.dir / c.m.memo);
    patch(c.dir / c.m.memo, 7, "\x60");
    const std::string table_flipped = slurp(c.dir / c.table), memo_flipped = slurp(c.dir / c.m.memo);

    const Result refused = korvelin(c.dir, c.table + " /F");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.out.find("\t      diagnosis: the memos fit block size 64, not 96 (/R64 reads them; /R64 /T also "
                               "writes it into the memo file header)\n"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("nothing was written (--force repairs anyway).\n"), std::string::npos) << refused.out;
    EXPECT_EQ(slurp(c.dir / c.table), table_flipped);
    EXPECT_EQ(slurp(c.dir / c.m.memo), memo_flipped);

    const Result mended = korvelin(c.dir, c.table + " /R64 /T");
    ASSERT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(hex(slurp(c.dir / c.m.memo)), hex(header_rewritten(c.m, memo_before)));
    expect_peers_read(k, c, {}, {});
    const Result check = korvelin(c.dir, c.table);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.find("total errors"), std::string::npos) << check.out;
  }
}

}  // namespace
