// Index files and their tags: create, open, close, delete, free, the tag header,
// key insertion with node splits, and the ordered walk.
#include "ndx/ndx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "ndx/ndx_node.h"
#include "support/bytes.h"
#include "support/err.h"
#include "support/fname.h"
#include "support/fs.h"
#include "support/mem.h"

namespace {

// Kind 2 (.MDX) file header, as far as it is read: the 20 bytes at offset 20.
//   file offset size field
//            22    2 block size in bytes (low half of a 4-byte read)
//            28    1 tag count
// Tag table entry i (from 1): 32 bytes at 512 + 32 × i: header page (4), tag name (11).
constexpr int32_t kMdxSetupOffset = 20;
constexpr size_t kMdxSetupSize = 20, kMdxBlockSize = 2, kMdxTagCount = 8;
constexpr int32_t kMdxTagTable = 512;
constexpr size_t kMdxTagEntrySize = 32, kMdxTagName = 4;
constexpr size_t kMaxExpression = 101, kMaxTagName = 10;

constexpr const char* kNodeContext = "ndx node";

int damaged() {
    err_set_context(kNodeContext);
    return err_set_code(ErrCode::Read);
}

uint16_t low16(const uint8_t* p) { return static_cast<uint16_t>(static_cast<uint32_t>(get_long(p)) & 0xFFFFu); }

bool page_offset(uint32_t page, uint32_t extra, int32_t* pos) {
    const uint64_t p = uint64_t{page} * kNdxPageSize + extra;
    if (p > INT32_MAX) return false;
    *pos = static_cast<int32_t>(p);
    return true;
}

// The slot of a file being opened or created: given back unless the index keeps
// it, so that failures do not use up the file slots.
class SlotGuard {
public:
    explicit SlotGuard(int16_t& slot) : slot_(slot) {}
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    ~SlotGuard() {
        if (kept_) return;
        if (slot_ >= kFirstFileSlot) (void)fs_close(slot_);
        slot_ = -1;
    }
    void keep() { kept_ = true; }

private:
    int16_t& slot_;
    bool kept_ = false;
};

NdxTag* pick_tag(NdxIndex* x, int tag_number) {
    err_set_code(ErrCode::None);
    err_set_subject(x->name.c_str());
    NdxTag* t = ndx_get_tag(x, tag_number);
    if (t == nullptr || t->current_key.size() != static_cast<size_t>(t->key_length)) {
        err_set_context("ndx tag");
        err_set_code(ErrCode::Param);
        return nullptr;
    }
    return t;
}

// The walk guard: entries given in one direction since the cursor was placed.
void sweep_reset(NdxTag* t) {
    t->sweep_direction = 0;
    t->sweep_steps = 0;
}

int sweep_step(NdxTag* t, int8_t direction) {
    if (t->sweep_direction != direction) {
        t->sweep_direction = direction;
        t->sweep_steps = 0;
    }
    const uint64_t limit = uint64_t{t->page_count} * t->keys_per_node + 2;
    if (++t->sweep_steps > limit) return damaged();
    return 0;
}

// Hands out the next node number and records the new next available number.
int allocate_node(NdxTag* t, int slot, uint16_t block_size, uint32_t* n) {
    int32_t pos = 0;
    if (t->next_avail == 0 || !page_offset(t->next_avail, block_size, &pos)) {
        err_set_code(ErrCode::None);
        err_set_context("next avail node");
        return err_set_code(ErrCode::Seek);
    }
    *n = t->next_avail;
    t->next_avail += 1;
    t->page_count = std::max(t->page_count, t->next_avail);
    return ndx_write_next_avail(t->next_avail, slot, t->header_page) == 0 ? 0 : -1;
}

}  // namespace

// --- the index object ---

NdxIndex* ndx_alloc() {
    return mem_new_reported<NdxIndex>("ndx");
}

void ndx_free(NdxIndex* x) { delete x; }

void ndx_set_name(NdxIndex* x, const char* name) { x->name.assign(name, strnlen(name, kNdxMaxName)); }

void ndx_set_kind(NdxIndex* x, uint8_t kind) { x->kind = kind; }

const char* ndx_extension(const NdxIndex* x) { return x->kind == 2 ? ".MDX" : ".NDX"; }

NdxTag* ndx_get_tag(NdxIndex* x, int tag_number) {
    if (x == nullptr || tag_number < 0 || tag_number >= x->tag_count || tag_number >= kMaxTags) return nullptr;
    return x->tags[static_cast<size_t>(tag_number)].get();
}

int ndx_create(NdxIndex* x, const char* name, uint8_t kind, int16_t key_length, const char* key_expression,
               uint8_t unique, IfExists if_exists) {
    const std::string given(name != nullptr ? name : "");
    ndx_set_name(x, given.c_str());
    ndx_set_kind(x, kind);
    default_extension(x->name, ndx_extension(x));
    err_set_code(ErrCode::None);
    err_set_subject(x->name.c_str());
    err_set_context(nullptr);
    // A name cut to fit would make another file than the one asked for.
    if (given.size() > kNdxMaxName || x->name.size() > kNdxMaxName) return err_set_code(ErrCode::Create);
    if (kind != 1) {
        err_set_context("ndx kind");
        return err_set_code(ErrCode::Param);
    }
    if (key_length < 1 || key_length > kNdxMaxKeyLength) {
        err_set_context("key length");
        return err_set_code(ErrCode::Param);
    }
    const int slot = create_file(x->name.c_str(), if_exists);
    if (slot < 0) return static_cast<int>(err_code());
    x->slot = static_cast<int16_t>(slot);
    SlotGuard guard(x->slot);
    x->block_size = kNdxPageSize;
    x->tag_count = 1;

    NdxNodePtr node(ndx_node_alloc(kNdxPageSize));
    if (!node) return -1;
    NdxTagPtr tag(ndx_tag_alloc(nullptr));
    if (!tag) return -1;
    std::strcpy(tag->tag_name, "DBASE_NDX");
    tag->root = 1;
    tag->next_avail = 2;
    tag->kind = 1;
    ndx_tag_set_key_length(tag.get(), key_length, kNdxPageSize);
    const char* expr = key_expression != nullptr ? key_expression : "";
    std::memcpy(tag->key_expression, expr, strnlen(expr, kMaxExpression));
    tag->unique = unique;
    if (ndx_tag_write_head(tag.get(), slot, 0) != 0 || ndx_node_write(node.get(), nullptr, slot, 1, kNdxPageSize) != 0)
        return -1;
    // Closing writes out what the slot's buffer holds: a failure here means the
    // new file is incomplete.
    guard.keep();
    x->slot = -1;
    if (fs_close(slot) != 0) {
        err_set_context(nullptr);
        return err_set_code(ErrCode::Close);
    }
    const std::string full = x->name;
    return ndx_open(x, full.c_str(), kind, OpenFor::Update);
}

int ndx_open(NdxIndex* x, const char* name, uint8_t kind, OpenFor open_for) {
    const std::string given(name != nullptr ? name : "");
    ndx_set_kind(x, kind);
    ndx_set_name(x, given.c_str());
    default_extension(x->name, ndx_extension(x));
    err_set_code(ErrCode::None);
    err_set_context(nullptr);
    err_set_subject(x->name.c_str());
    if (given.size() > kNdxMaxName || x->name.size() > kNdxMaxName) return err_set_code(ErrCode::Open);
    // What an earlier open held goes, also when this one fails.
    x->tags = {};
    x->tag_count = 0;
    x->path.clear();
    x->cache = NdxCache{};
    const int slot = fs_open(x->name.c_str(), (open_for == OpenFor::Update ? kModeUpdate : kModeRead) | kModeBinary);
    if (slot < 0) return err_set_code(ErrCode::Open, fs_errno());
    x->slot = static_cast<int16_t>(slot);
    SlotGuard guard(x->slot);
    const int32_t size = fs_size(slot);
    if (size < 0) return err_set_code(ErrCode::FileSize);
    x->file_size = size;
    uint16_t block_size = 0, tag_count = 0;
    if (ndx_read_setup(slot, kind, &block_size, &tag_count) != 0) return -1;
    x->block_size = block_size;
    x->tag_count = tag_count;

    // The path and the tags are made whole before the index takes them.
    NdxPath path;
    NdxNodePtr root(ndx_node_alloc(block_size));
    if (!root) return -1;
    path.push_back(std::move(root));
    // An index open for update reads and writes its nodes through a cache; without
    // one (it could not be had) they go to the file directly.
    NdxCache cache;
    const bool cached = open_for == OpenFor::Update && x->cache_bytes != 0 && ndx_cache_init(cache, slot, block_size, x->cache_bytes);
    std::array<NdxTagPtr, kMaxTags> tags{};
    const auto pages = static_cast<uint32_t>((static_cast<uint64_t>(size) + kNdxPageSize - 1) / kNdxPageSize);
    for (int i = 0; i < tag_count; ++i) {
        NdxTagPtr& t = tags[static_cast<size_t>(i)];
        t.reset(ndx_tag_alloc(&x->path));
        if (!t) return -1;
        if (ndx_tag_read(t.get(), slot, kind == 2 ? i + 1 : -1, block_size) != 0) return -1;
        t->page_count = pages;
        t->cache = cached ? &x->cache : nullptr;
    }
    x->path = std::move(path);
    x->cache = std::move(cache);
    x->tags = std::move(tags);
    x->writable = open_for == OpenFor::Update;
    guard.keep();
    return 0;
}

int ndx_read_setup(int slot, uint8_t kind, uint16_t* block_size, uint16_t* tag_count) {
    err_set_context("ndx setup");
    if (kind != 2) {
        *block_size = kNdxPageSize;
        *tag_count = 1;
        return 0;
    }
    std::array<uint8_t, kMdxSetupSize> setup{};
    if (fs_seek(slot, kMdxSetupOffset, Whence::Start) < 0) return err_set_code(ErrCode::Seek);
    if (fs_read(slot, setup.data(), setup.size()) != static_cast<int32_t>(setup.size()))
        return err_set_code(ErrCode::Read, fs_errno());
    const uint16_t size = low16(setup.data() + kMdxBlockSize);
    const uint8_t count = setup[kMdxTagCount];
    // Nodes lie on 512-byte pages; a block is a whole number of them.
    if (size < kNdxPageSize || size % kNdxPageSize != 0 || count > kMaxTags) return err_set_code(ErrCode::Read);
    *block_size = size;
    *tag_count = count;
    return 0;
}

int ndx_flush(NdxIndex* x) {
    err_set_code(ErrCode::None);
    err_set_subject(x->name.c_str());
    return ndx_path_flush(x->path, x->cache.sets != 0 ? &x->cache : nullptr, x->slot, x->block_size);
}

int ndx_close(NdxIndex* x) {
    // The slot is given back also when the held nodes cannot be written; the
    // write failure is the one reported.
    const bool flushed = ndx_flush(x) == 0;
    const ErrCode code = err_code();
    const char* context = err_context();
    const bool closed = fs_close(x->slot) == 0;
    if (closed) x->slot = -1;
    if (!flushed) {
        err_set_context(context);
        return err_set_code(code);
    }
    err_set_context(nullptr);
    return closed ? 0 : err_set_code(ErrCode::Close);
}

int ndx_delete(NdxIndex* x) {
    err_set_code(ErrCode::None);
    err_set_subject(x->name.c_str());
    err_set_context(nullptr);
    if (remove_file(x->name.c_str()) != 0) return err_set_code(ErrCode::Delete, fs_errno());
    return 0;
}

void ndx_print_info(const NdxIndex* x, int slot) {
    fs_printf(slot, "\t       NDX name: %s\n", x->name.c_str());
    fs_printf(slot, "\t       NDX size: %ld bytes\n", static_cast<long>(x->file_size));
    fs_printf(slot, "\t     block size: %u bytes\n", static_cast<unsigned>(x->block_size));
    fs_printf(slot, "\t      # of tags: %d\n", static_cast<int>(x->tag_count));
}

// --- tags and their headers ---

NdxTag* ndx_tag_alloc(NdxPath* path) {
    NdxTag* t = mem_new_reported<NdxTag>("ndx tag");
    if (t == nullptr) return nullptr;
    t->path = path;
    return t;
}

void ndx_tag_free(NdxTag* t) { delete t; }

int ndx_tag_read(NdxTag* t, int slot, int number, uint16_t block_size) {
    err_set_code(ErrCode::None);
    err_set_context("ndx tag");
    uint8_t kind = 1;
    if (number == -1) {
        t->header_page = 0;
        std::strcpy(t->tag_name, "DBASE_NDX");
    } else {
        kind = 2;
        std::array<uint8_t, kMdxTagEntrySize> entry{};
        if (number < 0 || number > kMaxTags) return err_set_code(ErrCode::Seek);
        const int32_t pos = kMdxTagTable + static_cast<int32_t>(kMdxTagEntrySize) * number;
        if (fs_seek(slot, pos, Whence::Start) < 0) return err_set_code(ErrCode::Seek);
        if (fs_read(slot, entry.data(), entry.size()) != static_cast<int32_t>(entry.size()))
            return err_set_code(ErrCode::Read, fs_errno());
        t->header_page = static_cast<uint32_t>(get_long(entry.data()));
        const char* text = reinterpret_cast<const char*>(entry.data() + kMdxTagName);
        const size_t n = strnlen(text, kMaxTagName);
        std::memcpy(t->tag_name, text, n);
        t->tag_name[n] = '\0';
    }
    if (ndx_tag_read_head(t, slot, kind, t->header_page, block_size) != 0) return -1;
    if (!mem_buffer(t->current_key, static_cast<size_t>(t->key_length))) {
        err_set_context("key");
        return err_set_code(ErrCode::Alloc);
    }
    return 0;
}

namespace {

// Stands the file at the tag head held in page (a seek error where no 32-bit
// position reaches its end).
int seek_head(int slot, uint32_t page) {
    err_set_code(ErrCode::None);
    err_set_context("ndx head");
    int32_t pos = 0;
    if (!page_offset(page, ndx_hdr::kSize, &pos)) return err_set_code(ErrCode::Seek);
    if (fs_seek(slot, pos - static_cast<int32_t>(ndx_hdr::kSize), Whence::Start) < 0)
        return err_set_code(ErrCode::Seek);
    return 0;
}

}  // namespace

int ndx_tag_read_head(NdxTag* t, int slot, uint8_t kind, uint32_t page, uint16_t block_size) {
    if (const int rc = seek_head(slot, page); rc != 0) return rc;
    std::array<uint8_t, ndx_hdr::kSize> h{};
    if (fs_read(slot, h.data(), h.size()) != static_cast<int32_t>(h.size()))
        return err_set_code(ErrCode::Read, fs_errno());

    const auto key_length = static_cast<int16_t>(low16(h.data() + ndx_hdr::kKeyLength));
    const uint16_t keys_per_node = low16(h.data() + ndx_hdr::kKeysPerNode);
    const auto entry_length = static_cast<int16_t>(low16(h.data() + ndx_hdr::kEntryLength));
    // The values that size the entries are checked before they are used: the key
    // must fit its entry, and a full node must fit the block, for kind 1 with its
    // trailing child.  (Kind 2 derives keys per node from the block less 8 bytes, so
    // a full leaf may leave no room for a trailing child; none is read there, and
    // the node counts as a leaf.)
    const int minimum_entry = key_length + 4 + static_cast<int>(ndx_recno_offset(kind));
    const uint64_t full = ndx_entries_offset(kind) + uint64_t{keys_per_node} * static_cast<uint16_t>(entry_length) +
                          (kind == 2 ? 0 : 4);
    if (key_length < 1 || key_length > kNdxMaxKeyLength || entry_length < minimum_entry || keys_per_node < 2 ||
        full > block_size)
        return err_set_code(ErrCode::Read);

    t->root = static_cast<uint32_t>(get_long(h.data() + ndx_hdr::kRoot));
    t->next_avail = static_cast<uint32_t>(get_long(h.data() + ndx_hdr::kNextAvail));
    t->key_length = key_length;
    t->keys_per_node = keys_per_node;
    t->split_point = static_cast<uint16_t>(keys_per_node / 2);
    t->key_type = static_cast<int16_t>(low16(h.data() + ndx_hdr::kKeyType));
    t->entry_length = entry_length;
    t->unique = h[ndx_hdr::kUnique];
    const char* expr = reinterpret_cast<const char*>(h.data() + ndx_hdr::kExpression);
    const size_t n = strnlen(expr, std::min(ndx_hdr::kExpressionSize, kMaxExpression));
    std::memset(t->key_expression, 0, sizeof t->key_expression);
    std::memcpy(t->key_expression, expr, n);
    t->kind = kind;
    return 0;
}

int ndx_tag_write_head(const NdxTag* t, int slot, uint32_t page) {
    if (const int rc = seek_head(slot, page); rc != 0) return rc;
    std::array<uint8_t, ndx_hdr::kSize> h{};
    put_long(h.data() + ndx_hdr::kRoot, static_cast<int32_t>(t->root));
    put_long(h.data() + ndx_hdr::kNextAvail, static_cast<int32_t>(t->next_avail));
    // The 2-byte fields go in as 4-byte values in ascending order, each write
    // covering the high half of the one before.
    put_long(h.data() + ndx_hdr::kKeyLength, static_cast<uint16_t>(t->key_length));
    put_long(h.data() + ndx_hdr::kKeysPerNode, t->keys_per_node);
    put_long(h.data() + ndx_hdr::kKeyType, t->key_type);
    put_long(h.data() + ndx_hdr::kEntryLength, static_cast<uint16_t>(t->entry_length));
    h[ndx_hdr::kUnique] = t->unique;
    std::memcpy(h.data() + ndx_hdr::kExpression, t->key_expression, strnlen(t->key_expression, kMaxExpression));
    if (fs_write(slot, h.data(), h.size()) != static_cast<int32_t>(h.size())) return err_set_code(ErrCode::Write);
    return 0;
}

void ndx_tag_set_key_length(NdxTag* t, int16_t key_length, uint16_t block_size) {
    const auto rounded = static_cast<uint32_t>((static_cast<uint16_t>(key_length) + 3u) / 4u * 4u);
    const uint32_t entry_length = rounded + (t->kind == 1 ? 8u : 4u);
    const uint32_t usable = block_size - (t->kind == 1 ? 4u : 8u);
    t->key_length = key_length;
    t->entry_length = static_cast<int16_t>(entry_length);
    t->keys_per_node = static_cast<uint16_t>(usable / entry_length);
    t->split_point = static_cast<uint16_t>(t->keys_per_node / 2);
}

int ndx_write_root_number(uint32_t root, int slot, uint32_t page) {
    err_set_code(ErrCode::None);
    err_set_context("root number");
    int32_t pos = 0;
    if (!page_offset(page, 0, &pos) || fs_seek(slot, pos, Whence::Start) < 0) return err_set_code(ErrCode::Seek);
    uint8_t b[4];
    put_long(b, static_cast<int32_t>(root));
    if (fs_write(slot, b, 4) != 4) return err_set_code(ErrCode::Write);
    return 0;
}

int ndx_write_next_avail(uint32_t next, int slot, uint32_t page) {
    err_set_code(ErrCode::None);
    err_set_context("next avail node");
    int32_t pos = 0;
    if (!page_offset(page, ndx_hdr::kNextAvail, &pos) || fs_seek(slot, pos, Whence::Start) < 0)
        return err_set_code(ErrCode::Seek);
    uint8_t b[4];
    put_long(b, static_cast<int32_t>(next));
    if (fs_write(slot, b, 4) != 4) return err_set_code(ErrCode::Write);
    return 0;
}

// --- insertion ---

int ndx_tag_add_key(NdxTag* t, int slot, uint16_t block_size, const uint8_t* key, uint32_t record) {
    sweep_reset(t);
    int result = 2;
    NdxNode* leaf = ndx_node_find(t, slot, t->root, block_size, key, &result, NdxFind::Insert);
    t->current = leaf;
    if (leaf == nullptr) return -1;
    if (ndx_node_trailing(leaf, t) != 0) return damaged();   // an interior entry without child
    t->current_node = leaf->node_number;   // also when nothing is inserted: the current node names its number
    if (t->unique != 0 && result == 0) return 0;
    if (ndx_tag_insert(t, leaf, slot, block_size, key, leaf->cursor, record, 0, 0, leaf->key_count) != 0) return -1;
    std::memcpy(t->current_key.data(), key, static_cast<size_t>(t->key_length));
    return 0;
}

// Inserts an entry at pos of the node; a full node splits at the split point h:
// the lower half keeps the node's number (a leaf keeps combined entries 0..h, an
// interior node 0..h-1 with entry h's child as trailing child), the upper half goes
// to a new node, and the key of combined entry h goes up as separator.  File writes
// of one split: next available number, upper node, lower node, for a new root the
// next available number again and the root number, then the level above.
int ndx_tag_insert(NdxTag* t, NdxNode* node, int slot, uint16_t block_size, const uint8_t* key, int pos,
                   uint32_t record, uint32_t left, uint32_t right, int count) {
    std::array<uint8_t, kNdxMaxKeyLength> separator{};
    const uint8_t kind = t->kind;
    const int16_t len = t->entry_length;
    const int16_t key_length = t->key_length;
    const auto step = static_cast<size_t>(len);
    const int k = t->keys_per_node;
    const int h = t->split_point;
    for (;;) {
        if (pos < 0 || pos > count || count > k || node->entries == nullptr) return damaged();
        if (count < k) {
            ndx_entry_put(key, record, left, right, node->entries, kind, pos, len, key_length, count - pos);
            node->key_count = static_cast<uint16_t>(count + 1);
            return ndx_node_put(t, node, slot, node->node_number, block_size) == 0 ? 0 : -1;
        }

        t->reseek = 1;
        const bool leaf = ndx_node_trailing(node, t) == 0;
        NdxNode* spare = ndx_node_spare(t, node, block_size);
        if (spare == nullptr) return -1;
        // The spare still holds the image of another node; the new node gets
        // zeros behind its entries and trailing child, not that node's remains
        // (readers of the format take the 4 bytes behind an interior node's
        // trailing child for a record number).
        if (ndx_node_flush(spare, t->cache, slot, block_size) != 0) return -1;
        std::fill(spare->image.begin(), spare->image.end(), uint8_t{0});
        ndx_node_set_entries(spare, kind);
        uint32_t upper = 0;
        if (allocate_node(t, slot, block_size, &upper) != 0) return -1;
        spare->node_number = upper;

        uint8_t* lower_entries = node->entries;
        if (pos <= h) {
            std::memcpy(spare->entries, lower_entries + static_cast<size_t>(h) * step,
                        static_cast<size_t>(count - h) * step + 4);
            if (pos == h) put_long(spare->entries, static_cast<int32_t>(right));
        } else {
            std::memcpy(spare->entries, lower_entries + static_cast<size_t>(h + 1) * step,
                        static_cast<size_t>(count - h - 1) * step + 4);
            ndx_entry_put(key, record, left, right, spare->entries, kind, pos - h - 1, len, key_length, count - pos);
        }
        spare->key_count = static_cast<uint16_t>(count - h);
        if (ndx_node_put(t, spare, slot, upper, block_size) != 0) return -1;

        if (pos <= h) ndx_entry_put(key, record, left, right, lower_entries, kind, pos, len, key_length, h - pos);
        node->key_count = static_cast<uint16_t>(leaf ? h + 1 : h);
        if (ndx_node_put(t, node, slot, node->node_number, block_size) != 0) return -1;
        // Taken out now: the level above may reuse these images as its spare.
        std::memcpy(separator.data(), lower_entries + static_cast<size_t>(h) * step + ndx_recno_offset(kind) + 4,
                    static_cast<size_t>(key_length));
        const uint32_t lower = node->node_number;

        NdxNode* parent = ndx_node_parent(t, node);
        int parent_pos = 0;
        if (parent == nullptr) {
            if (lower != t->root) return damaged();
            NdxNode* top = ndx_node_add_root(t, block_size);
            if (top == nullptr) return -1;
            ndx_node_set_entries(top, kind);
            uint32_t root = 0;
            if (allocate_node(t, slot, block_size, &root) != 0) return -1;
            t->root = root;
            top->node_number = root;
            if (ndx_write_root_number(root, slot, t->header_page) != 0) return -1;
            parent = top;
        } else {
            // The separator goes directly in front of the entry that led down to
            // the split node (the cursor the descent left there), which then leads
            // to the upper half.  A search by key would pass separators equal to
            // this one and could put it in front of a later child.
            parent_pos = parent->cursor;
            if (parent_pos < 0 || parent_pos > parent->key_count || ndx_node_child_at(parent, t, parent_pos) != lower)
                return damaged();
        }
        node = parent;
        pos = parent_pos;
        key = separator.data();
        record = 0;
        left = lower;
        right = upper;
        count = parent->key_count;
    }
}

// --- the walk ---

int ndx_tag_go_top(NdxTag* t, int slot, uint16_t block_size) {
    sweep_reset(t);
    t->current = ndx_node_first(t, slot, t->root, block_size);
    if (t->current == nullptr) return -1;
    t->current_node = t->current->node_number;
    return 0;
}

int ndx_tag_go_bottom(NdxTag* t, int slot, uint16_t block_size) {
    sweep_reset(t);
    t->current = ndx_node_last(t, slot, t->root, block_size);
    if (t->current == nullptr) return -1;
    t->current_node = t->current->node_number;
    return 0;
}

namespace {

// The cursor has passed an end: no entry, no node.
int walk_ended(NdxTag* t, bool* at_end) {
    t->current = nullptr;
    t->current_recno = 0;
    t->current_node = 0;
    *at_end = true;
    return 0;
}

}  // namespace

int ndx_tag_skip_next(NdxTag* t, int slot, uint16_t block_size, bool* at_end) {
    *at_end = false;
    if (t->current == nullptr) return walk_ended(t, at_end);
    if (sweep_step(t, 1) != 0) return -1;
    NdxNode* c = t->current;
    // Another tag sharing the path may have replaced the image: start in it afresh.
    if (c->node_number != t->current_node && ndx_node_load(t, c, slot, t->current_node, block_size) != 0) return -1;
    if (c->cursor < 0) c->cursor = 0;
    if (c->cursor >= c->key_count) {
        // Behind the last entry of its leaf (an empty root, or a seek past the
        // leaf's keys): the entry behind the position is the next leaf's first.
        if (ndx_node_next(c, t, slot, t->current_node, block_size, &c) != 0) {
            t->current = nullptr;
            return -1;
        }
        if (c == nullptr) return walk_ended(t, at_end);
        t->current = c;
        t->current_node = c->node_number;
    }
    ndx_entry_get(t->current_key.data(), &t->current_recno, c->entries, t->kind, c->cursor, t->entry_length,
                  t->key_length);
    if (t->reseek != 0) {
        int result = 0;
        if (ndx_tag_find(t, slot, block_size, t->current_key.data(), &result) != 0) return -1;
        t->reseek = 0;
        (void)sweep_step(t, 1);   // the first step since the find reset the guard: it cannot fail
    }
    // The entry is given; the cursor moves on to the one behind it, or past the end.
    NdxNode* next = nullptr;
    const int r = ndx_node_next(t->current, t, slot, t->current_node, block_size, &next);
    t->current = next;
    if (r != 0) return -1;
    if (next != nullptr) t->current_node = next->node_number;
    return 0;
}

int ndx_tag_skip_prev(NdxTag* t, int slot, uint16_t block_size, bool* at_end) {
    *at_end = false;
    if (t->current == nullptr) return walk_ended(t, at_end);
    if (sweep_step(t, -1) != 0) return -1;
    NdxNode* c = nullptr;
    const int r = ndx_node_prev(t->current, t, slot, t->current_node, block_size, &c);
    t->current = c;
    if (r != 0) return -1;
    if (c == nullptr) return walk_ended(t, at_end);
    t->current_node = c->node_number;
    if (c->cursor < 0 || c->cursor >= c->key_count) return damaged();
    ndx_entry_get(t->current_key.data(), &t->current_recno, c->entries, t->kind, c->cursor, t->entry_length,
                  t->key_length);
    return 0;
}

int ndx_tag_find(NdxTag* t, int slot, uint16_t block_size, const uint8_t* key, int* result) {
    sweep_reset(t);
    t->current = ndx_node_find(t, slot, t->root, block_size, key, result, NdxFind::Exact);
    if (t->current == nullptr) return -1;
    t->current_node = t->current->node_number;
    return 0;
}

// --- index-level operations ---

int ndx_add_key(NdxIndex* x, int tag_number, const uint8_t* key, uint32_t record) {
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    if (t->kind != 1) {
        // Kind 2 entries have no room for a child number besides the record number.
        err_set_context("ndx kind");
        return err_set_code(ErrCode::Param);
    }
    if (!x->writable) {
        err_set_context("ndx node");
        return err_set_code(ErrCode::Write);
    }
    return ndx_tag_add_key(t, x->slot, x->block_size, key, record);
}

int ndx_go_top(NdxIndex* x, int tag_number) {
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    if (ndx_flush(x) != 0) return -1;
    return ndx_tag_go_top(t, x->slot, x->block_size);
}

int ndx_go_bottom(NdxIndex* x, int tag_number) {
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    if (ndx_flush(x) != 0) return -1;
    return ndx_tag_go_bottom(t, x->slot, x->block_size);
}

int ndx_step(NdxIndex* x, int tag_number, int32_t count, bool* at_end) {
    bool end = false;
    if (at_end != nullptr) *at_end = false;
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    const int slot = x->slot;
    const uint16_t bs = x->block_size;
    const bool backward = count < 0;
    for (int64_t n = backward ? -int64_t{count} : int64_t{count}; n > 0 && !end; --n)
        if ((backward ? ndx_tag_skip_prev(t, slot, bs, &end) : ndx_tag_skip_next(t, slot, bs, &end)) != 0) return -1;
    if (at_end != nullptr) *at_end = end;
    return 0;
}

int ndx_skip(NdxIndex* x, int tag_number, bool* at_end) {
    bool end = false;
    if (at_end != nullptr) *at_end = false;
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    const int r = ndx_tag_skip_next(t, x->slot, x->block_size, &end);
    if (at_end != nullptr) *at_end = end;
    return r;
}

int ndx_seek(NdxIndex* x, int tag_number, const uint8_t* key, int* result) {
    NdxTag* t = pick_tag(x, tag_number);
    if (t == nullptr) return -1;
    int unused = 0;
    return ndx_tag_find(t, x->slot, x->block_size, key, result != nullptr ? result : &unused);
}
