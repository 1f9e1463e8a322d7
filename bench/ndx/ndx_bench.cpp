// Benchmark of the index engine: N keys of 4 bytes (big-endian numbers, as the
// work index holds block numbers) inserted into a new index, then walked from the
// top.  Reports time, node writes per insertion, node reads in the walk against
// the nodes in the file, the node objects the path holds, and the peak resident
// set size.
//
//   ndx_bench [count] [ascending|descending|random] [directory]
//
// File operations are counted through the file layer's fault hook, which here
// fails nothing; the engine itself keeps no counters.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ndx/ndx.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

// Reads and writes reaching the slot layer; the hook fails nothing.
struct OpCounts {
    long reads = 0, writes = 0;
};
OpCounts g_ops;
bool count_op(FsOp op) {
    if (op == FsOp::Read) ++g_ops.reads;
    else if (op == FsOp::Write) ++g_ops.writes;
    return false;
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s failed: code %d, context %s\n", what, static_cast<int>(err_code()),
                 err_context() != nullptr ? err_context() : "-");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u;
    const std::string order = argc > 2 ? argv[2] : "ascending";
    const std::string dir = argc > 3 ? argv[3] : ".";
    const std::string name = dir + "/_BENCH.NDX";

    std::vector<uint32_t> values(n);
    std::iota(values.begin(), values.end(), 1u);
    if (order == "descending") std::reverse(values.begin(), values.end());
    else if (order == "random") std::shuffle(values.begin(), values.end(), std::mt19937(42));
    else if (order != "ascending") {
        std::fprintf(stderr, "usage: ndx_bench [count] [ascending|descending|random] [directory]\n");
        return 2;
    }
    const long rss_start = peak_kib();

    NdxIndex* x = ndx_alloc();
    if (x == nullptr || ndx_create(x, name.c_str(), 1, 4, "BLK_NO", 0, IfExists::Replace) != 0) fail("create");
    NdxTag* t = ndx_get_tag(x, 0);

    fs_set_fault_hook(&count_op);
    g_ops = {};
    auto t0 = std::chrono::steady_clock::now();
    uint8_t key[4];
    for (uint32_t i = 0; i < n; ++i) {
        put_long_be(key, static_cast<int32_t>(values[i]));
        if (ndx_add_key(x, 0, key, i + 1) != 0) fail("insertion");
    }
    const double insert_s = seconds_since(t0);
    const long insert_writes = g_ops.writes, insert_reads = g_ops.reads;
    const uint32_t next_avail = t->next_avail;
    const uint32_t nodes = next_avail - 1;

    g_ops = {};
    t0 = std::chrono::steady_clock::now();
    if (ndx_go_top(x, 0) != 0) fail("go top");
    // Levels of the tree: the leaf object's place in the node path.
    const int height = t->current != nullptr ? t->current->level + 1 : 0;
    uint32_t walked = 0, last = 0;
    for (;;) {
        bool at_end = false;
        if (ndx_skip(x, 0, &at_end) != 0) fail("walk");
        if (at_end) break;
        const auto v = static_cast<uint32_t>(get_long_be(ndx_tag_key(t)));
        if (v < last) fail("walk order");
        last = v;
        ++walked;
    }
    const double walk_s = seconds_since(t0);
    const long walk_reads = g_ops.reads;
    fs_set_fault_hook(nullptr);

    const auto objects = static_cast<int>(x->path.size());
    const long rss_end = peak_kib();
    if (walked != n) fail("walk count");

    // Every insertion writes its leaf; a split writes two nodes and the next
    // available number, a root split also the root number.
    const long header_writes = static_cast<long>(next_avail - 2) + (height - 1);
    const long node_writes = insert_writes - header_writes;
    std::printf("keys                    %u (%s)\n", n, order.c_str());
    std::printf("tree                    %d levels, %u nodes, %ld bytes\n", height, nodes,
                static_cast<long>(next_avail) * 512);
    std::printf("insert                  %.3f s, %.0f ns per key\n", insert_s, insert_s * 1e9 / n);
    std::printf("  node writes           %ld (%.4f per key)\n", node_writes, static_cast<double>(node_writes) / n);
    std::printf("  header writes         %ld\n", header_writes);
    std::printf("  node reads            %ld\n", insert_reads);
    std::printf("walk                    %.3f s, %.0f ns per key\n", walk_s, walk_s * 1e9 / n);
    std::printf("  node reads            %ld (%.4f per node)\n", walk_reads, static_cast<double>(walk_reads) / nodes);
    std::printf("node path               %d objects of %u bytes\n", objects, ndx_block_size(x));
    std::printf("peak RSS                %ld KiB (%ld KiB before the index, the key list included)\n", rss_end,
                rss_start);

    (void)ndx_close(x);
    (void)ndx_delete(x);
    ndx_free(x);
    return 0;
}
