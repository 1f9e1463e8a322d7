// The slot's buffered stream against a plain byte vector: random seeks, reads and
// writes, around and across the stream's buffer, must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/testlib.h"
#include "support/fs.h"

namespace {

std::string file_text(const std::string& path) { return ktest::text_of(ktest::read_file(path)); }

struct Model {
    std::vector<uint8_t> bytes;
    int64_t pos = 0;
    size_t read(uint8_t* dst, size_t n) {
        if (pos >= static_cast<int64_t>(bytes.size())) return 0;
        const size_t k = std::min(n, bytes.size() - static_cast<size_t>(pos));
        std::copy_n(bytes.begin() + pos, k, dst);
        pos += static_cast<int64_t>(k);
        return k;
    }
    void write(const uint8_t* src, size_t n) {
        if (bytes.size() < static_cast<size_t>(pos) + n) bytes.resize(static_cast<size_t>(pos) + n, 0);
        std::copy_n(src, n, bytes.begin() + pos);
        pos += static_cast<int64_t>(n);
    }
};

// Positions near the edges of 64 KiB pieces, where a buffer of that size turns.
int64_t interesting_position(std::mt19937& rng, int64_t size) {
    const int64_t piece = 64 * 1024;
    switch (rng() % 4) {
        case 0: return static_cast<int64_t>(rng() % static_cast<uint32_t>(size + 1));
        case 1: return static_cast<int64_t>(rng() % 5) * piece + static_cast<int64_t>(rng() % 17) - 8;
        case 2: return size + static_cast<int64_t>(rng() % 40000);   // past the end: a hole
        default: return size - 8 + static_cast<int64_t>(rng() % 11);   // around the end
    }
}

size_t random_count(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0: return 8;   // a memo block header
        case 1: return 1 + rng() % 32;
        case 2: return 1 + rng() % 2000;
        case 3: return 60000 + rng() % 5536;   // nearly a whole buffer
        default: return rng() % 70000 > 65535 ? 65535 : 512;
    }
}

void run_model(uint32_t seed, int mode, size_t initial_size, int steps, const std::string& path) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Model m;
    m.bytes.resize(initial_size);
    for (auto& b : m.bytes) b = static_cast<uint8_t>(rng());
    ktest::write_file(path, ktest::Bytes(m.bytes.begin(), m.bytes.end()));
    if ((mode & 7) == kModeWrite) m.bytes.clear();
    const bool can_read = (mode & 7) != kModeWrite;
    const int s = fs_open(path.c_str(), mode);
    ASSERT_GE(s, 0);
    // A failed step must not leave the slot open for the tests that follow.
    struct CloseOnFailure {
        int slot;
        ~CloseOnFailure() { if (fs_check(slot) == 0) fs_close(slot); }
    } guard{s};
    std::vector<uint8_t> got(65535), want(65535), data(65535);
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int64_t size = static_cast<int64_t>(m.bytes.size());
        switch (rng() % 10) {
            case 0: case 1: {   // seek from the start
                int64_t to = interesting_position(rng, size);
                if (to < 0) to = 0;
                ASSERT_EQ(fs_seek(s, static_cast<int32_t>(to), Whence::Start), to);
                m.pos = to;
                break;
            }
            case 2: {   // seek from the current position, often backward
                const int32_t by = static_cast<int32_t>(rng() % 20000) - 12000;
                const int64_t to = m.pos + by;
                ASSERT_EQ(fs_seek(s, by, Whence::Current), to < 0 ? -1 : to);
                if (to >= 0) m.pos = to;
                break;
            }
            case 3: {   // seek from the end
                const int32_t by = static_cast<int32_t>(rng() % 3000) - 2000;
                const int64_t to = size + by;
                ASSERT_EQ(fs_seek(s, by, Whence::End), to < 0 ? -1 : to);
                if (to >= 0) m.pos = to;
                break;
            }
            case 4: case 5: case 6: {
                const size_t n = random_count(rng);
                if (!can_read) {
                    ASSERT_EQ(fs_read(s, got.data(), n), -1);
                    break;
                }
                const size_t k = m.read(want.data(), n);
                ASSERT_EQ(fs_read(s, got.data(), n), static_cast<int32_t>(k));
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k), got.begin()));
                break;
            }
            case 7: case 8: {
                const size_t n = random_count(rng);
                for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(rng());
                ASSERT_EQ(fs_write(s, data.data(), n), static_cast<int32_t>(n));
                m.write(data.data(), n);
                break;
            }
            default:
                ASSERT_EQ(fs_size(s), size);
                break;
        }
        ASSERT_EQ(fs_tell(s), m.pos);
    }
    ASSERT_EQ(fs_close(s), 0);
    const std::string file = file_text(path);
    ASSERT_EQ(file.size(), m.bytes.size());
    EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), reinterpret_cast<const uint8_t*>(file.data())));
}

TEST(FsModel, UpdateMatchesAByteVector) {
    ktest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (uint32_t seed = 1; seed <= 12; ++seed)
        run_model(seed, kModeUpdate | kModeBinary, seed % 3 == 0 ? 0 : 150000 + seed * 777, 600,
                  dir.path() + "/update.dat");
}

TEST(FsModel, CreateMatchesAByteVector) {
    ktest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (uint32_t seed = 100; seed <= 105; ++seed)
        run_model(seed, kModeWrite | kModeBinary, 5000, 400, dir.path() + "/create.dat");
}

TEST(FsModel, ReadOnlyMatchesAByteVector) {
    ktest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Writes fail on a read-only slot, so only seeks, reads and sizes are drawn here.
    std::mt19937 rng(7);
    Model m;
    m.bytes.resize(300000);
    for (auto& b : m.bytes) b = static_cast<uint8_t>(rng());
    const std::string path = dir.path() + "/ro.dat";
    ktest::write_file(path, ktest::Bytes(m.bytes.begin(), m.bytes.end()));
    const int s = fs_open(path.c_str(), kModeRead | kModeBinary);
    ASSERT_GE(s, 0);
    std::vector<uint8_t> got(65535), want(65535);
    for (int step = 0; step < 3000; ++step) {
        if (rng() % 2 == 0) {
            const int64_t to = interesting_position(rng, 300000);
            if (to >= 0) {
                ASSERT_EQ(fs_seek(s, static_cast<int32_t>(to), Whence::Start), to);
                m.pos = to;
            }
        } else if (rng() % 8 == 0) {
            ASSERT_EQ(fs_write(s, "x", 1), -1);
        } else {
            const size_t n = random_count(rng);
            const size_t k = m.read(want.data(), n);
            ASSERT_EQ(fs_read(s, got.data(), n), static_cast<int32_t>(k)) << step;
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k), got.begin())) << step;
        }
        ASSERT_EQ(fs_tell(s), m.pos);
    }
    ASSERT_EQ(fs_close(s), 0);
}

// A read-only file larger than two of the mapped windows (4 MiB each), read on
// in runs, with jumps, views and reads across the windows' edges, and grown
// while it is read: every byte as in the vector, every count as a read of the
// file gives.
TEST(FsModel, MappedReadingMatchesAByteVector) {
    ktest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    constexpr int64_t kWindow = 4 << 20;
    std::mt19937 rng(11);
    Model m;
    m.bytes.resize(static_cast<size_t>(2 * kWindow + 1234567));
    for (auto& b : m.bytes) b = static_cast<uint8_t>(rng());
    const std::string path = dir.path() + "/mapped.dat";
    ktest::write_file(path, ktest::Bytes(m.bytes.begin(), m.bytes.end()));
    const int s = fs_open(path.c_str(), kModeRead | kModeBinary);
    ASSERT_GE(s, 0);
    std::vector<uint8_t> got(70000), want(70000), spare(70000);
    for (int step = 0; step < 20000; ++step) {
        const int64_t size = static_cast<int64_t>(m.bytes.size());
        const uint32_t what = rng() % 200;
        if (what == 0) {   // a jump: anywhere, or near the edge of a window or of the file
            int64_t to = 0;
            switch (rng() % 3) {
                case 0: to = static_cast<int64_t>(rng() % static_cast<uint32_t>(size + 100)); break;
                case 1: to = kWindow * (1 + static_cast<int64_t>(rng() % 2)) - 40 + static_cast<int64_t>(rng() % 80); break;
                default: to = size - 40 + static_cast<int64_t>(rng() % 80); break;
            }
            ASSERT_EQ(fs_seek(s, static_cast<int32_t>(to), Whence::Start), to);
            m.pos = to;
        } else if (step == 15000) {   // the file grows while it is read
            const size_t more = 300000;
            std::vector<uint8_t> extra(more);
            for (auto& b : extra) b = static_cast<uint8_t>(rng());
            std::ofstream(path, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(extra.data()), static_cast<std::streamsize>(more));
            m.bytes.insert(m.bytes.end(), extra.begin(), extra.end());
        } else {
            // Mostly small reads in runs (the 8-byte headers and records of a
            // scan), now and then a long one or a view.
            const size_t n = rng() % 50 == 0 ? rng() % 70000 : 1 + rng() % 600;
            const size_t k = m.read(want.data(), n);
            if (rng() % 3 == 0) {
                const uint8_t* data = nullptr;
                ASSERT_EQ(fs_view(s, spare.data(), n, &data), static_cast<int32_t>(k)) << step;
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k), data)) << step;
            } else {
                ASSERT_EQ(fs_read(s, got.data(), n), static_cast<int32_t>(k)) << step;
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k), got.begin())) << step;
            }
        }
        ASSERT_EQ(fs_tell(s), m.pos);
        if (step < 15000 && step % 1000 == 0) {
            ASSERT_EQ(fs_size(s), size);
        }
    }
    ASSERT_EQ(fs_close(s), 0);
}

}  // namespace
