#include "memo/memo.h"

#include <algorithm>
#include <cstring>

#include "support/bytes.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"

// File header fields (the first 32 bytes; see memo.h for the layout by kind).
namespace memo_hdr {
inline constexpr size_t kNextFree = 0, kFoxBlockSize = 4, kName = 8, kNameField = 12, kBlockSize = 20,
                        kRead = 24, kSize = 32;
static_assert(kSize == static_cast<size_t>(kMemoFileHeaderBytes));
}

namespace {

constexpr const char* kSetup = "dbt setup";
constexpr uint16_t kDbase3BlockSize = 512;
constexpr uint16_t kFoxHeaderBytes = 512;

void name_the_file(MemoFile* m, const char* name, MemoKind kind) {
    memo_set_name(m, name);
    m->kind = kind;
    default_extension(m->name, memo_extension(m));
}

}  // namespace

MemoFile* memo_alloc() {
    return mem_new_reported<MemoFile>("dbt");
}

void memo_free(MemoFile* m) {
    delete m;
}

void memo_set_name(MemoFile* m, const char* name) {
    std::string copy(name != nullptr ? name : "");   // name may point into m->name
    m->name.swap(copy);
}

void memo_set_block_size(MemoFile* m, uint16_t size) {
    m->block_size = size;
    if (size == 0) {
        m->header_size = 0;
        m->total_blocks = 0;
        return;
    }
    if (m->kind == MemoKind::Fox)
        m->header_size = static_cast<uint16_t>(kFoxHeaderBytes + (static_cast<uint16_t>(size - kFoxHeaderBytes % size) % size));
    else
        m->header_size = size;
    // Every block that starts inside the file counts, for every kind.
    m->total_blocks = static_cast<int32_t>((int64_t{m->file_size} + size - 1) / size);
}

void memo_set_next_free(MemoFile* m, int32_t block) { m->next_free = block; }

const char* memo_extension(const MemoFile* m) { return m->kind == MemoKind::Fox ? ".FPT" : ".DBT"; }

size_t memo_table_name(std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    size_t sep = name.rfind('\\');
    if (sep == std::string::npos) sep = name.rfind('/');
    return sep == std::string::npos ? 0 : sep + 1;
}

int memo_read_setup(MemoFile* m) {
    err_set_code(ErrCode::None);
    err_set_context(kSetup);
    if (fs_seek(m->slot, 0, Whence::Start) != 0) return err_set_code(ErrCode::Seek);
    // 24 bytes are needed; the 8 after them are kept for the rewrite when present.
    uint8_t* h = m->setup;
    std::fill(h, h + memo_hdr::kSize, uint8_t{0});
    const int32_t got = fs_read(m->slot, h, memo_hdr::kSize);
    if (got < static_cast<int32_t>(memo_hdr::kRead)) return err_set_code(ErrCode::Read, fs_errno());
    if (m->kind == MemoKind::Fox) {
        m->next_free = get_long_be(h + memo_hdr::kNextFree);
        m->block_size = static_cast<uint16_t>(get_long_be(h + memo_hdr::kFoxBlockSize));
    } else {
        m->next_free = get_long(h + memo_hdr::kNextFree);
        m->block_size = static_cast<uint16_t>(get_long(h + memo_hdr::kBlockSize));
    }
    if (m->kind == MemoKind::Dbase3) m->block_size = kDbase3BlockSize;
    return 0;
}

int memo_write_setup(MemoFile* m) {
    err_set_code(ErrCode::None);
    err_set_context(kSetup);
    if (fs_seek(m->slot, 0, Whence::Start) != 0) return err_set_code(ErrCode::Seek);
    uint8_t h[memo_hdr::kSize];
    std::memcpy(h, m->setup, sizeof h);
    if (m->kind == MemoKind::Fox) {
        put_long_be(h + memo_hdr::kNextFree, m->next_free);
        put_long_be(h + memo_hdr::kFoxBlockSize, m->block_size);
    } else {
        put_long(h + memo_hdr::kNextFree, m->next_free);
        put_long(h + memo_hdr::kBlockSize, m->block_size);
    }
    const int32_t put = fs_write(m->slot, h, sizeof h);
    mblk_cache_written(m->scan_cache.get(), 0, memo_hdr::kSize, put == static_cast<int32_t>(sizeof h) ? h : nullptr);
    if (put != static_cast<int32_t>(sizeof h)) return err_set_code(ErrCode::Write);
    std::memcpy(m->setup, h, sizeof h);
    m->file_size = std::max<int32_t>(m->file_size, static_cast<int32_t>(sizeof h));
    return 0;
}

int memo_open(MemoFile* m, const char* name, MemoKind kind, OpenFor open_for, uint16_t block_size) {
    name_the_file(m, name, kind);
    err_set_code(ErrCode::None);
    err_set_subject(m->name.c_str());
    err_set_context(nullptr);
    const int slot = fs_open(m->name.c_str(), open_for == OpenFor::Update ? kModeUpdate | kModeBinary : kModeRead | kModeBinary);
    if (slot < 0) return err_set_code(ErrCode::Open, fs_errno());
    m->slot = static_cast<int16_t>(slot);
    // The name of the file found; the other files whose names differ from it
    // only in case are not the memo file, but a user may well think so.
    const std::string built = m->name;
    m->name = fs_name(slot);
    err_set_subject(m->name.c_str());
    m->others.clear();
    for (std::string& other : fs_case_matches(built))
        if (other != m->name) m->others.push_back(std::move(other));
    const int32_t size = fs_size(slot);
    if (size < 0) return err_set_code(ErrCode::FileSize);
    m->file_size = size;
    if (memo_read_setup(m) != 0) return -1;
    if (block_size != 0) m->block_size = block_size;
    // A header giving block size 0 (dBASE III files have no such field) holds no
    // block: the value is wrong, which no allocation would tell.
    if (m->block_size == 0) {
        err_set_context("block size 0");
        return err_set_code(ErrCode::ParamValue);
    }
    if (!mem_buffer(m->piece, m->block_size)) {
        err_set_context("memo block");
        return err_set_code(ErrCode::Alloc);
    }
    if (m->scan_cache == nullptr) m->scan_cache.reset(mblk_cache_alloc());
    memo_set_block_size(m, m->block_size);
    // Block headers are read at the starts of blocks; a dBASE III memo's text is
    // scanned on from there, every line of it.
    fs_set_read_stride(slot, m->kind == MemoKind::Dbase3 ? 0 : m->block_size);
    return 0;
}

int memo_close(MemoFile* m) {
    err_set_code(ErrCode::None);
    err_set_context(nullptr);
    err_set_subject(m->name.c_str());
    if (fs_close(m->slot) != 0) return err_set_code(ErrCode::Close);
    return 0;
}

namespace {

// No default: a new kind without a name fails the build (-Wswitch).
const char* kind_name(MemoKind kind) {
    switch (kind) {
        case MemoKind::Dbase3: return "dBASE III";
        case MemoKind::Dbase4: return "dBASE IV";
        case MemoKind::Fox: return "FOXPRO";
    }
    return "?";   // the kind holds any byte a table gives
}

}  // namespace

void memo_print_info(const MemoFile* m, int slot, MemoInfo detail) {
    const char* type = kind_name(m->kind);
    fs_printf(slot, "\t       DBT name: %s\n", m->name.c_str());
    for (const std::string& other : m->others) fs_printf(slot, "\t     other file: %s (not used)\n", other.c_str());
    fs_printf(slot, "\t       DBT type: %s\n", type);
    fs_printf(slot, "\t     block size: %u bytes\n", static_cast<unsigned>(m->block_size));
    fs_printf(slot, "\t    header size: %u bytes\n", static_cast<unsigned>(m->header_size));
    if (detail == MemoInfo::Brief) return;
    fs_printf(slot, "\t       DBT size: %ld bytes\n", static_cast<long>(m->file_size));
    fs_printf(slot, "\tnext free block: %ld\n", static_cast<long>(m->next_free));
    fs_printf(slot, "\t   total blocks: %ld\n", static_cast<long>(m->total_blocks));
}

int memo_create(MemoFile* m, const char* name, MemoKind kind, uint16_t block_size, IfExists if_exists) {
    name_the_file(m, name, kind);
    err_set_code(ErrCode::None);
    err_set_subject(m->name.c_str());
    err_set_context(nullptr);
    const int slot = create_file(m->name.c_str(), if_exists);
    if (slot < 0) return static_cast<int>(err_code());
    m->slot = static_cast<int16_t>(slot);
    memo_set_next_free(m, 1);
    memo_set_block_size(m, block_size);

    // A fresh header: the table name field holds the base name in upper case,
    // cut to what fits before the block size field (11 characters and a NUL).
    std::fill(m->setup, m->setup + memo_hdr::kSize, uint8_t{0});
    std::string base = m->name;
    std::transform(base.begin(), base.end(), base.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    const size_t from = memo_table_name(base);
    const size_t n = std::min(base.size() - from, memo_hdr::kNameField - 1);
    std::memcpy(m->setup + memo_hdr::kName, base.data() + from, n);
    if (memo_write_setup(m) != 0) return -1;

    // One space at the end of block 0, so the file is one block long.
    const uint8_t space = ' ';
    if (fs_seek(slot, int32_t{block_size} - 1, Whence::Start) < 0) return err_set_code(ErrCode::Seek);
    if (fs_write(slot, &space, 1) != 1) return err_set_code(ErrCode::Write);
    if (memo_close(m) != 0) return -1;
    return memo_open(m, m->name.c_str(), kind, OpenFor::Update, block_size);
}

int memo_read_block(MemoFile* m, int32_t block, MemoBlockHeader* out) {
    if (m->piece.size() < m->block_size || m->block_size == 0) {
        err_set_code(ErrCode::None);
        err_set_context("block header");
        return err_set_code(ErrCode::Read);
    }
    return mblk_read(out, m->slot, m->kind, m->block_size, m->piece.data(), block, m->scan_cache.get());
}

int memo_write_block(MemoFile* m, int32_t block, const MemoBlockHeader& h) {
    if (mblk_write(&h, m->slot, m->block_size, block, m->file_size, m->scan_cache.get()) != 0) return -1;
    // A write past the end grows the file (a dBASE III terminator past it, or a
    // header written at a block beyond it).
    const int64_t end = mblk_position(block, m->block_size) +
                        (h.kind == MemoKind::Dbase3 ? int64_t{h.length} + 1 : int64_t{mblk_hdr::kSize});
    if (end > m->file_size) m->file_size = static_cast<int32_t>(end);
    return 0;
}
