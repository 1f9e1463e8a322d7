// xb_memo <version 3|4> <table> <op>...: writes a table with one memo field NOTES
// through xbase64 (built for i386: g++ -m32 ... -lxbase64).
// Each op is a memo length (a record whose memo is that many copies of one
// letter, the letter following the record number) or dN (remove the memo of
// record N again, which frees its blocks).
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 8, 0}, {"NOTES", XB_MEMO_FLD, 10, 0}, {"", 0, 0, 0}};
    xbXBase x;
    xbDbf d(&x);
    d.SetVersion(static_cast<xbShort>(std::atoi(argv[1])));
    if (d.CreateDatabase(argv[2], schema, XB_OVERLAY) != XB_NO_ERROR) return 1;
    const xbShort notes = d.GetFieldNo("NOTES");
    long records = 0;
    for (int i = 3; i < argc; ++i) {
        if (argv[i][0] == 'd') {
            const long rec = std::atol(argv[i] + 1);
            if (d.GetRecord(rec) != XB_NO_ERROR) return 1;
            if (d.UpdateMemoData(notes, 0, "", XB_LOCK) != XB_NO_ERROR) return 1;
            if (d.PutRecord(rec) != XB_NO_ERROR) return 1;
            continue;
        }
        ++records;
        const std::string text(static_cast<size_t>(std::atol(argv[i])), static_cast<char>('a' + records % 26));
        if (d.BlankRecord() != XB_NO_ERROR) return 1;
        d.PutField("NAME", "R");
        if (d.UpdateMemoData(notes, static_cast<xbLong>(text.size()), text.data(), XB_LOCK) != XB_NO_ERROR) return 1;
        if (d.AppendRecord() != XB_NO_ERROR) return 1;
    }
    d.CloseDatabase();
    return 0;
}
