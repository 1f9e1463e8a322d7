/*
 * Judges memo pointers, block headers and the chain of free blocks, and works out which lengths
 * would fit a memo, without touching a file: headers come in as arguments or through the callbacks
 * of FreeWalk. For one memo, check_memo_block names the block to read, and check_memo or
 * check_memo_in then judges the header found there, so their range tests have to agree. The free
 * walk alternates check_free_link and check_free_block while check_free_loop watches for a
 * repeated link. What has to last between calls is held by the caller, in BlockOrder, MemoVerdict
 * or FreeLoopWatch.
 */
#include "check/check.h"

#include <algorithm>
#include <cstdint>
#include <new>

// A refused memo leaves order untouched, so the next one is still measured against the last
// accepted. After block 10 with 3 blocks, block 12 gives Overlap (13 > 12) and block 13 is
// accepted. Blocks have to come in ascending order, since a lower one also counts as Overlap.
MemoErrorClass check_order(BlockOrder& order, int32_t block, int32_t blocks, bool extensive) {
    // Tested before the overlap, which a memo at the same block would meet as well.
    if (order.any_accepted && extensive && block == order.last_block) return MemoErrorClass::Dup;
    if (order.any_accepted && int64_t{order.last_block} + order.last_blocks > block) return MemoErrorClass::Overlap;
    order.last_block = block;
    order.last_blocks = blocks;
    order.any_accepted = true;
    return MemoErrorClass::None;
}

// Uses the same range as check_memo_in, so a header absent there, past the range test and without
// speed, stands for a read that failed.
std::optional<int32_t> check_memo_block(const MemoPointer& pointer, int32_t limit, bool speed) {
    if (speed || pointer.state != MemoPointer::State::Block) return std::nullopt;
    if (pointer.block < 0 || pointer.block >= limit) return std::nullopt;
    return pointer.block;
}

MemoVerdict check_memo(const MemoPointer& pointer, int32_t limit, bool speed,
                       const std::optional<MemoBlockHeader>& read, uint16_t block_size, int32_t file_size) {
    MemoVerdict v;
    if (read) {
        // Member by member: a header just put together from its fields, copied
        // whole, is reloaded wide before its narrow stores reach the cache, and the
        // load waits for them.
        const MemoBlockHeader& h = *read;
        // A member added to MemoBlockHeader has to be added to this list too, or the verdict loses
        // it.
        MemoBlockHeader& kept = v.read.emplace();
        kept.kind = h.kind;
        kept.header_size = h.header_size;
        kept.length = h.length;
        kept.blocks = h.blocks;
        kept.link = h.link;
        kept.fox_type = h.fox_type;
        kept.unterminated = h.unterminated;
    }
    check_memo_in(v, pointer, limit, speed, block_size, file_size);
    return v;
}

void check_memo_in(MemoVerdict& v, const MemoPointer& pointer, int32_t limit, bool speed, uint16_t block_size,
                   int32_t file_size) {
    // These are set anew on each call, so v may be reused from memo to memo; only v.read is input,
    // and the caller has to set or clear it first.
    v.memo = true;
    v.cls = MemoErrorClass::None;
    v.block = 0;
    // Only a memo judged by its header keeps the header read.
    if (pointer.state == MemoPointer::State::Empty) {
        v.memo = false;
        v.read.reset();
        return;
    }
    if (pointer.state == MemoPointer::State::Malformed) {
        v.cls = MemoErrorClass::Lost;
        v.read.reset();
        return;
    }
    // Stored before the range test, so that a Lost verdict still names the block out of range.
    v.block = pointer.block;
    if (v.block < 0 || v.block >= limit) {
        v.cls = MemoErrorClass::Lost;
        v.read.reset();
        return;
    }
    if (speed) {
        v.read.reset();
        return;
    }
    if (!v.read) {
        v.cls = MemoErrorClass::Lost;
        return;
    }
    // Link and length come first, so the sums below run only on a memo in use with a length of 0
    // or more. With limit 10, a memo of 2 blocks at block 8 passes (10 is not above 10) and one of
    // 3 blocks is TooBig.
    const MemoBlockHeader& h = *v.read;
    if (mblk_link(&h) != kLinkInUse || mblk_length(&h) < 0) {
        v.cls = MemoErrorClass::Deleted;
    } else if (int64_t{v.block} + mblk_blocks(&h) > limit) {
        v.cls = MemoErrorClass::TooBig;
    } else if (h.kind == MemoKind::Dbase3 ? h.unterminated
                                          : mblk_position(v.block, block_size) + mblk_extent(&h) > file_size) {
        v.cls = MemoErrorClass::TooBig;   // cut off by the end of the file
    }
}

// The order of tests matters: steps come first, so with limit 5 the links at steps 0 to 4 are
// judged and step 5 is FreeLoop whatever its link. The end marks come before the range test, which
// would call a kLinkInUse above the limit lost.
FreeStep check_free_link(int32_t link, int32_t steps, int32_t limit) {
    if (steps >= limit) return {false, MemoErrorClass::FreeLoop, link};
    if (link == limit || link == static_cast<int32_t>(kLinkInUse)) return {false, MemoErrorClass::None, link};
    if (link > limit || link < 0) return {false, MemoErrorClass::FreeLost, link};
    return {true, MemoErrorClass::None, link};
}

// kLinkInUse means something else here than in check_free_link: read from a block it marks a memo,
// while as the chain start it means an empty chain.
FreeStep check_free_block(const std::optional<MemoBlockHeader>& read) {
    if (!read) return {false, MemoErrorClass::FreeLost, 0};
    const auto link = static_cast<int32_t>(mblk_link(&*read));
    if (mblk_link(&*read) == kLinkInUse) return {false, MemoErrorClass::FreeUsed, link};
    return {true, MemoErrorClass::None, link};
}

// The comparison comes before the move, so on true length is the length of the loop. With power
// starting at 1, the tortoise moves at links 1, 3, 7 and so on, until it stands inside the loop
// with enough power to go round once.
bool check_free_loop(FreeLoopWatch& watch, int32_t link, int32_t at) {
    ++watch.length;
    if (link == watch.tortoise) return true;
    if (watch.length == watch.power) {
        watch.tortoise = link;
        watch.tortoise_at = at;
        watch.power *= 2;
        watch.length = 0;
    }
    return false;
}

// For loop_start 3, length 4 and limit 102 the last link read is number 101, which is 98 past the
// start; 98 % 4 = 2, so it equals link number 5.
int64_t check_free_loop_stand(int32_t loop_start, int64_t length, int32_t limit) {
    if (length <= 0) return 0;
    const int64_t last = int64_t{limit} - 1 - loop_start;
    return last < 0 ? 0 : last % length;
}

FreeWalkEnd check_free_walk(int32_t start, int32_t limit, const FreeWalk& walk) {
    FreeWalkEnd end;
    // With a limit of 0 no link is followed, and the report then names the start.
    end.block = start;
    FreeLoopWatch watch{start, 0, 1, 0};
    // The links reached since the tortoise moved, its own first: the loop, once found.
    std::vector<int32_t> since;
    // Once this is false the walk still ends, by the step count in check_free_link.
    bool watching = true;
    const auto note = [&](int32_t link) {
        if (!watching) return;
        try {
            since.push_back(link);
        } catch (const std::bad_alloc&) {
            // Without room for the loop the walk simply goes round it step by step.
            watching = false;
            since = {};
        }
    };
    note(start);
    FreeStep step{true, MemoErrorClass::None, start};
    for (int32_t steps = 0; step.goes_on; ++steps) {
        step = check_free_link(step.link, steps, limit);
        // A FreeLoop step leaves end.block on the last block read, the same place the shortcut
        // below works out.
        if (step.finding != MemoErrorClass::FreeLoop) {
            walk.at_link(step.link);
            end.block = step.link;
        }
        if (!step.goes_on) break;
        walk.at_block(end.block);
        std::optional<MemoBlockHeader> read = walk.read(end.block);
        // A failed read keeps the header read before it.
        if (read) end.last = read;
        step = check_free_block(read);
        if (step.goes_on && walk.held) walk.held(end.block);
        if (!step.goes_on || !watching) continue;
        // The next link is number steps + 1 of the walk.
        const int32_t at = steps + 1;
        // Chain 5, 6, 7, 5 with limit 100: the tortoise comes to stand on 5 as link 3, and link 6
        // meets it with length 3. since is then {5, 6, 7}, the place is 96 % 3 = 0, the walk would
        // stand on block 5, and 100 - 6 = 94 reads are left for round.
        if (check_free_loop(watch, step.link, at)) {
            // Links from tortoise_at on repeat every watch.length links, and every
            // one of them goes on: the walk would go round until its steps reach
            // the limit, and stand on the last link it reads, number limit - 1.
            const int64_t place = check_free_loop_stand(watch.tortoise_at, watch.length, limit);
            const int32_t stand = since[static_cast<size_t>(place)];
            walk.round(since, 0, int64_t{limit} - at);
            // end.last has to belong to end.block, so the header is read again unless the walk
            // already stands there.
            if (stand != end.block) {
                read = walk.read(stand);
                if (read) end.last = read;
            }
            end.block = stand;
            end.finding = MemoErrorClass::FreeLoop;
            return end;
        }
        // Keeps since[i] equal to link number tortoise_at + i, which the lookup by place relies
        // on.
        if (watch.length == 0) since.clear();   // the tortoise moved on to this link
        note(step.link);
    }
    end.finding = step.finding;
    return end;
}

bool check_length_fits(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size, int32_t limit,
                       int32_t n) {
    if (n < 0 || block < 0 || block_size == 0) return false;
    // A block header inside the memo file's own header is the header's bytes:
    // written there, the length would change the header, and the next header
    // rewrite the length.
    if (mblk_position(block, block_size) < kMemoFileHeaderBytes) return false;
    // Only the kind is taken from h; its own length and block count are the ones in doubt.
    const MemoBlockHeader as = mblk_make(h.kind, n, block_size);
    return mblk_position(block, block_size) + mblk_extent(&as) <= file_size &&
           int64_t{block} + mblk_blocks(&as) <= limit;
}

int32_t check_largest_fit(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size,
                          int32_t limit) {
    if (block < 0 || block_size == 0) return 0;
    const MemoBlockHeader empty = mblk_make(h.kind, 0, block_size);
    const int64_t overhead = mblk_extent(&empty);   // block header and terminator
    // Inside the file, and inside the blocks from block up to the limit.
    const int64_t by_file = int64_t{file_size} - mblk_position(block, block_size) - overhead;
    const int64_t by_limit = (int64_t{limit} - block) * block_size - overhead;
    // With blocks of 512 bytes the cap is 504, even where the file and the limit leave room for
    // several blocks.
    const int64_t cap = int64_t{block_size} - 8;
    const int64_t n = std::min({by_file, by_limit, cap});
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

bool check_header_in_use(MemoKind file_kind, const uint8_t* b) {
    if (file_kind == MemoKind::Fox) {
        const uint32_t type = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                              static_cast<uint32_t>(b[2]) << 8 | b[3];
        const bool zeros = std::all_of(b, b + mblk_hdr::kSize, [](uint8_t x) { return x == 0; });
        return type <= mblk_hdr::kFoxObject && !zeros;
    }
    return b[0] == mblk_hdr::kDbase4InUse[0] && b[1] == mblk_hdr::kDbase4InUse[1];
}

// With blocks of 512 bytes, a file of 5120 bytes has its last byte in block 9 and one of 5121 in
// block 10; a limit of 8 lowers either to 7.
int32_t check_guess_reach(int32_t block, uint16_t block_size, int32_t file_size, int32_t limit) {
    if (block < 0 || block_size == 0) return block;
    const int64_t by_file = file_size > 0 ? (int64_t{file_size} - 1) / block_size : block;
    const int64_t by_limit = int64_t{limit} - 1;
    return static_cast<int32_t>(std::max<int64_t>(block, std::min(by_file, by_limit)));
}

int32_t check_guess(const MemoBlockHeader& h, int32_t block, uint16_t block_size, int32_t file_size, int32_t limit,
                    int32_t next_in_use) {
    if (h.kind == MemoKind::Dbase3) return check_largest_fit(h, block, block_size, file_size, limit);
    if (block < 0 || block_size == 0) return 0;
    const MemoBlockHeader empty = mblk_make(h.kind, 0, block_size);
    const int64_t overhead = mblk_extent(&empty);
    const int64_t by_file = int64_t{file_size} - mblk_position(block, block_size) - overhead;
    const int64_t by_limit = (int64_t{limit} - block) * block_size - overhead;
    int64_t n = std::min(by_file, by_limit);
    // A value at or below block, such as -1, sets no bound. For block 4 and next_in_use 6 the room
    // is two blocks less the overhead.
    if (next_in_use > block) n = std::min(n, (int64_t{next_in_use} - block) * block_size - overhead);
    return n < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

bool check_fits(MemoKind file_kind, const uint8_t* b, int64_t pos, int64_t file_size) {
    // The range test stands before the header test, so b is not looked at when the 8 bytes would
    // pass the end of the file.
    if (pos < 0 || pos + int64_t{mblk_hdr::kSize} > file_size || !check_header_in_use(file_kind, b)) return false;
    // The byte order differs by kind: 00 00 01 00 is 256 in a FoxPro file and 65536 otherwise.
    const uint32_t word = file_kind == MemoKind::Fox
                              ? static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                                    static_cast<uint32_t>(b[6]) << 8 | b[7]
                              : static_cast<uint32_t>(b[7]) << 24 | static_cast<uint32_t>(b[6]) << 16 |
                                    static_cast<uint32_t>(b[5]) << 8 | b[4];
    // A FoxPro length counts the text; a dBASE IV length word the 8 header bytes too.
    if (word > INT32_MAX) return false;
    const int64_t end = pos + (file_kind == MemoKind::Fox ? int64_t{mblk_hdr::kSize} + word : int64_t{word});
    // A word smaller than the header bytes it counts cannot be a length.
    if (file_kind != MemoKind::Fox && word < mblk_hdr::kDbase4LengthBias) return false;
    return end <= file_size;
}

std::optional<int32_t> check_length_answer(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t from = 0, to = line.size();
    while (from < to && blank(line[from])) ++from;
    while (to > from && blank(line[to - 1])) --to;
    if (from == to) return std::nullopt;
    int64_t value = 0;
    for (size_t i = from; i < to; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        // Capped at every digit, so the product stays far inside 64 bits however long the line is;
        // 4294967296 gives 2147483647.
        value = std::min<int64_t>(value * 10 + (line[i] - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}
