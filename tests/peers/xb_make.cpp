// xb_make <outdir> <kind> <memos.in>: a table with memos made by xbase64 (i386).
//
// Kinds:
//   db3       version 0x83, .dbt with 512-byte blocks
//   db4       version 0x8B, .dbt with 512-byte blocks
//   db4b1024  version 0x8B, .dbt with 1024-byte blocks
//   db4b2048  version 0x8B, .dbt with 2048-byte blocks
//   db4free   as db4, then memos updated and removed so the .dbt keeps a
//             chain of free blocks; writes <kind>.expect with the texts it holds
//   db4free504  as db4free, and the 504-character memo removed too
//   db4ndx    as db4, with db4ndx.ndx on NAME kept up to date while appending
// The memo texts come from memos.py as hex lines: <rec> <NOTES hex|-> <EXTRA hex|->.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

// The memo block size setter is not public in this library; the tool needs
// it to make files with other block sizes.
#define private public
#include <xbase64/xbase64.h>
#undef private

namespace {

std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

struct Rec {
  std::string name, notes, extra;
};

void check(int rc, const char* what) {
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "xb_make: %s failed: %d\n", what, rc);
    std::exit(1);
  }
}

// Replaces field `field` of record `rec` (1-based) with `text` ("" removes the memo).
void update(xbDbf& d, long rec, const char* field, const std::string& text) {
  check(d.GetRecord(rec), "GetRecord");
  check(d.UpdateMemoData(d.GetFieldNo(field), static_cast<xbLong>(text.size()), text.data(), XB_LOCK), "UpdateMemoData");
  check(d.PutRecord(rec), "PutRecord");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xb_make <outdir> <kind> <memos.in>\n");
    return 2;
  }
  const std::string kind = argv[2];
  int version = 4;
  int block_size = 512;
  if (kind == "db3") version = 3;
  else if (kind == "db4b1024") block_size = 1024;
  else if (kind == "db4b2048") block_size = 2048;
  else if (kind != "db4" && kind != "db4free" && kind != "db4free504" && kind != "db4ndx") {
    std::fprintf(stderr, "xb_make: unknown kind %s (db3 db4 db4b1024 db4b2048 db4free db4free504 db4ndx)\n", kind.c_str());
    return 2;
  }

  std::vector<Rec> recs;
  std::ifstream in(argv[3]);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string n, a, b;
    ls >> n >> a >> b;
    char name[16];
    std::snprintf(name, sizeof name, "REC%02d", std::atoi(n.c_str()));
    recs.push_back({name, unhex(a), unhex(b)});
  }
  if (recs.empty() || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "xb_make: no memo texts or bad outdir\n");
    return 1;
  }

  xbSchema schema[] = {
      {"NAME", XB_CHAR_FLD, 12, 0},
      {"NOTES", XB_MEMO_FLD, 10, 0},
      {"EXTRA", XB_MEMO_FLD, 10, 0},
      {"", 0, 0, 0},
  };
  xbXBase x;
  xbDbf d(&x);
  d.SetVersion(static_cast<xbShort>(version));
  if (block_size != 512) check(d.SetMemoBlockSize(static_cast<xbShort>(block_size)), "SetMemoBlockSize");
  const std::string table = kind + ".dbf";
  check(d.CreateDatabase(table.c_str(), schema, XB_OVERLAY), "CreateDatabase");
  xbNdx ndx(&d);
  if (kind == "db4ndx") check(ndx.CreateIndex((kind + ".ndx").c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY), "CreateIndex");

  // Append in reverse name order for the index, so its order differs from record order.
  for (size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    check(d.BlankRecord(), "BlankRecord");
    std::string name = r.name;
    if (kind == "db4ndx") name = "KEY" + std::to_string(99 - i);
    check(d.PutField("NAME", name.c_str()), "PutField");
    if (!r.notes.empty())
      check(d.UpdateMemoData(d.GetFieldNo("NOTES"), static_cast<xbLong>(r.notes.size()), r.notes.data(), XB_LOCK), "UpdateMemoData");
    if (!r.extra.empty())
      check(d.UpdateMemoData(d.GetFieldNo("EXTRA"), static_cast<xbLong>(r.extra.size()), r.extra.data(), XB_LOCK), "UpdateMemoData");
    check(d.AppendRecord(), "AppendRecord");
  }

  // Record numbers below count from 1 as the library does; recs[] from 0.
  if (kind == "db4free" || kind == "db4free504") {
    // Memos grown, shrunk and removed after the first writing, so that their
    // old blocks go on the memo file's free chain.
    struct Change {
      long rec;
      const char* field;
      std::string text;
    };
    std::vector<Change> changes = {
        {9, "NOTES", std::string(2000, 'H')},  // 512 chars -> 2000: its 2 blocks freed, new memo appended
        {3, "NOTES", ""},                      // "N/A" removed: 1 block freed
        {13, "NOTES", ""},                     // 4000 chars removed: 8 blocks freed
        {4, "EXTRA", std::string(100, 'S')},   // 301 chars -> 100: rewritten in place
        {11, "NOTES", std::string(1500, 'G')}, // 1500 chars -> 1500: rewritten in place
    };
    // db4free504 also removes the 504-character memo: the library frees 2 blocks
    // for it, the second of which holds the next memo (see README.md).
    if (kind == "db4free504") changes.push_back({6, "NOTES", ""});
    for (const Change& c : changes) {
      update(d, c.rec, c.field, c.text);
      Rec& r = recs[static_cast<size_t>(c.rec - 1)];
      (std::strcmp(c.field, "NOTES") == 0 ? r.notes : r.extra) = c.text;
    }
    // What the table holds now, in memos.py's hex form, for manifest.py.
    std::ofstream out(kind + ".expect");
    for (size_t i = 0; i < recs.size(); ++i) {
      out << i;
      for (const std::string* t : {&recs[i].notes, &recs[i].extra}) {
        out << ' ';
        if (t->empty()) out << '-';
        for (unsigned char c : *t) {
          char hx[3];
          std::snprintf(hx, sizeof hx, "%02x", c);
          out << hx;
        }
      }
      out << '\n';
    }
  }
  d.CloseDatabase();
  return 0;
}
