#include "check/check.h"

MemoErrorClass check_order(BlockOrder& order, int32_t block, int32_t blocks, bool extensive) {
    if (order.any_accepted && extensive && block == order.last_block) return MemoErrorClass::Dup;
    if (order.any_accepted && int64_t{order.last_block} + order.last_blocks > block) return MemoErrorClass::Overlap;
    order.last_block = block;
    order.last_blocks = blocks;
    order.any_accepted = true;
    return MemoErrorClass::None;
}

MemoVerdict check_memo(MemoFile* m, const MemoPointer& pointer, int32_t limit, bool speed) {
    MemoVerdict v;
    if (pointer.state == MemoPointer::State::Empty) {
        v.memo = false;
        return v;
    }
    if (pointer.state == MemoPointer::State::Malformed) {
        v.cls = MemoErrorClass::Lost;
        return v;
    }
    v.block = pointer.block;
    if (v.block >= limit) {
        v.cls = MemoErrorClass::Lost;
        return v;
    }
    if (speed) return v;
    MemoBlockHeader h;
    if (memo_read_block(m, v.block, &h) != 0) {
        v.cls = MemoErrorClass::Lost;
        return v;
    }
    v.read = h;
    if (mblk_link(&h) != kLinkInUse || mblk_length(&h) <= 0)
        v.cls = MemoErrorClass::Deleted;
    else if (int64_t{v.block} + mblk_blocks(&h) > limit)
        v.cls = MemoErrorClass::TooBig;
    return v;
}
