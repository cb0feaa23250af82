#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Memory for the in-memory contents of a container's inner files during a transaction.
// Small contents are cut one after the other from large shared blocks, so that writing many
// small files costs neither an allocation nor a free per file and their bytes lie together;
// a block is given back when the last content cut from it is. Large contents get memory of
// their own. Used under the container's lock.
//
// Blocks given back are kept for the next transaction of any container of the process, up
// to kKeptBlocks of them (64 MiB): fresh memory costs a page fault and the zeroing of every
// page, which for small files is about as much as writing them.
class VRK_ARENA {
public:
    // The size of a shared block, asked for as a large page: a copy of many small contents
    // then misses the address translation cache once per block, not once per content.
    static constexpr std::size_t kBlockBytes = std::size_t(2) << 20;
    // Contents up to this size are cut from shared blocks; larger ones get their own memory.
    static constexpr std::size_t kMaxShared = std::size_t(256) << 10;
    // The most blocks kept for later transactions once given back.
    static constexpr std::size_t kKeptBlocks = 32;

    VRK_ARENA() = default;
    VRK_ARENA(VRK_ARENA const&) = delete;
    VRK_ARENA& operator=(VRK_ARENA const&) = delete;
    ~VRK_ARENA();

    struct FreeBlock {
        void operator()(std::byte* bytes) const;
    };
    using BlockBytes = std::unique_ptr<std::byte[], FreeBlock>;
    // A shared block; pieces are cut from its front.
    struct Block {
        Block();
        ~Block();
        Block(Block const&) = delete;
        Block& operator=(Block const&) = delete;
        // Not initialised: every byte of a piece is written before it is read.
        BlockBytes bytes;
        std::size_t used { 0 }; // bytes cut from the front
        std::size_t live { 0 }; // pieces cut and not given back
        std::size_t index { 0 }; // in m_blocks
    };
    // Memory for one content: `data` holds `capacity` bytes, not initialised; `block` is the
    // shared block they were cut from, or null for memory of their own.
    struct Piece {
        std::byte* data { nullptr };
        std::size_t capacity { 0 };
        Block* block { nullptr };
    };

    // A piece of at least `bytes` bytes (exactly `bytes` when they are cut from a block).
    // Throws std::bad_alloc.
    Piece allocate(std::size_t bytes);
    // Makes `piece` hold at least `bytes` bytes in place, when it is the last piece cut from
    // the current block and the block has room; false otherwise (nothing changed).
    bool extend(Piece& piece, std::size_t bytes);
    // Gives back what allocate() gave.
    void release(Piece const& piece);

    // The number of shared blocks held.
    std::size_t blocks() const { return m_blocks.size(); }

private:
    std::vector<std::unique_ptr<Block>> m_blocks;
    Block* m_current { nullptr }; // the block pieces are cut from; null before the first
};
