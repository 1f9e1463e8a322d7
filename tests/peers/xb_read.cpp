// xb_read <table.dbf>: print every record's memo texts as xbase64 (i386) reads them.
// One line per record per memo field: <rec> <FIELD> <length> <hex, or - when empty>,
// or <rec> <FIELD> ERR <code>; records count from 0 like the other readers.
#include <cstdio>
#include <string>
#include <vector>

// The library caches the last memo block it read and answers a length query
// for the same block number from that cache, even when the cached header came
// from another memo (a 504-character dBASE IV memo leaves the next block
// cached); the reader drops the cache before each memo.
#define private public
#include <xbase64/xbase64.h>
#undef private

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xb_read <table.dbf>\n");
    return 2;
  }
  xbXBase x;
  xbDbf d(&x);
  int rc = d.OpenDatabase(argv[1]);
  if (rc != XB_NO_ERROR) {
    std::printf("-1 - ERR %d\n", rc);
    return 0;
  }
  std::vector<xbShort> memo;
  for (xbShort f = 0; f < d.FieldCount(); ++f)
    if (d.GetFieldType(f) == 'M') memo.push_back(f);
  const xbLong n = d.PhysicalNoOfRecords();
  for (xbLong r = 1; r <= n; ++r) {
    rc = d.GetRecord(static_cast<xbULong>(r));
    for (xbShort f : memo) {
      if (rc != XB_NO_ERROR) {
        std::printf("%ld %s ERR %d\n", static_cast<long>(r - 1), d.GetFieldName(f), rc);
        continue;
      }
      d.CurMemoBlockNo = -1;
      const xbLong len = d.GetMemoFieldLen(f);
      d.CurMemoBlockNo = -1;
      std::string text;
      if (len > 0) {
        std::vector<char> buf(static_cast<size_t>(len) + 1);
        const int mrc = d.GetMemoField(f, len, buf.data(), XB_LOCK);
        if (mrc != XB_NO_ERROR) {
          std::printf("%ld %s ERR %d\n", static_cast<long>(r - 1), d.GetFieldName(f), mrc);
          continue;
        }
        text.assign(buf.data(), static_cast<size_t>(len));
      } else if (len < 0) {
        std::printf("%ld %s ERR %ld\n", static_cast<long>(r - 1), d.GetFieldName(f), static_cast<long>(len));
        continue;
      }
      std::printf("%ld %s %zu ", static_cast<long>(r - 1), d.GetFieldName(f), text.size());
      if (text.empty()) std::printf("-");
      for (unsigned char c : text) std::printf("%02x", c);
      std::printf("\n");
    }
  }
  d.CloseDatabase();
  return 0;
}
