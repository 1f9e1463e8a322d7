// memo_bench [dir]: the cost of the dBASE III end-of-memo scan.
//
// A clean memo file of 20 MB holding 20,000 memos, each ended by 1A 1A, against a
// damaged one of the same size whose text after the header holds no 0x1A at all,
// with 20,000 pointers into that one stretch.  Every pointer's block header is read
// as the checker reads it; the pointers are taken in ascending, descending and
// shuffled order.  A few reads without the scan cache show what one pass per
// pointer would cost.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "memo/mblk.h"
#include "memo/memo.h"
#include "support/err.h"

namespace {

constexpr uint16_t kBlockSize = 512;
constexpr int32_t kPointers = 20000;
constexpr int64_t kFileSize = 20 * 1024 * 1024;

void make_file(const std::string& path, bool clean) {
    std::vector<char> bytes(static_cast<size_t>(kFileSize), 'x');
    std::fill(bytes.begin(), bytes.begin() + kBlockSize, '\0');
    bytes[0] = 1;                      // next free block
    bytes[21] = kBlockSize >> 8;       // block size 512 at offset 20
    if (clean) {
        // Memos of 1000 characters in two blocks each, ended by 1A 1A, zeros after.
        for (int32_t i = 0; i < kPointers; ++i) {
            const size_t at = static_cast<size_t>(1 + 2 * i) * kBlockSize;
            if (at + 2 * kBlockSize > bytes.size()) break;
            bytes[at + 1000] = 0x1A;
            bytes[at + 1001] = 0x1A;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1002),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 * kBlockSize), '\0');
        }
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Run {
    double seconds = 0;
    int64_t total_length = 0;
};

Run read_all(const std::string& path, const std::vector<int32_t>& blocks, bool cached) {
    MemoFile* m = memo_alloc();
    if (m == nullptr || memo_open(m, path.c_str(), MemoKind::Dbase3, OpenFor::Reading) != 0) {
        std::fprintf(stderr, "memo_bench: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    Run r;
    const auto start = std::chrono::steady_clock::now();
    MemoBlockHeader h;
    for (int32_t b : blocks) {
        const int rc = cached ? memo_read_block(m, b, &h)
                              : mblk_read(&h, m->slot, m->kind, m->block_size, m->piece.data(), b, nullptr);
        if (rc != 0) {
            std::fprintf(stderr, "memo_bench: block %d: code %d\n", b, static_cast<int>(err_code()));
            std::exit(1);
        }
        r.total_length += mblk_length(&h);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)memo_close(m);
    memo_free(m);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        char tmpl[] = "/tmp/memo_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
    }
    const std::string clean = dir + "/clean.dbt", damaged = dir + "/damaged.dbt";
    make_file(clean, true);
    make_file(damaged, false);

    std::vector<int32_t> ascending;
    for (int32_t i = 0; i < kPointers; ++i) ascending.push_back(1 + 2 * i);
    std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<int32_t> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));

    std::printf("memo file %lld bytes, block size %u, %d pointers\n", static_cast<long long>(kFileSize),
                static_cast<unsigned>(kBlockSize), kPointers);
    std::printf("%-34s %10s %16s\n", "case", "seconds", "sum of lengths");
    const struct {
        const char* name;
        const std::vector<int32_t>* order;
    } orders[] = {{"ascending", &ascending}, {"descending", &descending}, {"shuffled", &shuffled}};
    double worst = 0;
    double clean_ascending = 0;
    for (const auto& o : orders) {
        // The same order on both files: the stream buffer below favours reading forward.
        const Run base = read_all(clean, *o.order, true);
        const Run r = read_all(damaged, *o.order, true);
        if (o.order == &ascending) clean_ascending = base.seconds;
        worst = std::max(worst, r.seconds / base.seconds);
        std::printf("%-34s %10.4f %16lld\n", (std::string("clean, ") + o.name).c_str(), base.seconds,
                    static_cast<long long>(base.total_length));
        std::printf("%-34s %10.4f %16lld  (%.2fx clean)\n", (std::string("no terminator, ") + o.name).c_str(),
                    r.seconds, static_cast<long long>(r.total_length), r.seconds / base.seconds);
    }
    // Without the cache every pointer reads on to the end of the file.
    const std::vector<int32_t> few(ascending.begin(), ascending.begin() + 20);
    const Run plain = read_all(damaged, few, false);
    std::printf("%-34s %10.4f  (20 pointers; all %d would take about %.0f s)\n", "no terminator, uncached",
                plain.seconds, kPointers, plain.seconds / 20 * kPointers / 2);
    std::printf("worst damaged / clean, same order: %.2fx (uncached / clean ascending: %.0fx)\n", worst,
                plain.seconds / 20 * kPointers / 2 / clean_ascending);
    if (argc <= 1) {
        std::remove(clean.c_str());
        std::remove(damaged.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
