#include "container/vrk_arena.h"

#include "container/vrk_memory.h"

#include <mutex>
#include <new>

namespace {

// The blocks given back by every arena of the process, for the next ones to take.
class KeptBlocks {
public:
    static KeptBlocks& instance()
    {
        // Never destroyed: arenas of objects with static storage may give blocks back
        // after the end of main.
        static KeptBlocks* const s_kept = new KeptBlocks;
        return *s_kept;
    }

    VRK_ARENA::BlockBytes take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_blocks.empty()) {
                VRK_ARENA::BlockBytes block = std::move(m_blocks.back());
                m_blocks.pop_back();
                return block;
            }
        }
        return VRK_ARENA::BlockBytes(static_cast<std::byte*>(vrk_memory::allocate(VRK_ARENA::kBlockBytes)));
    }

    void give(VRK_ARENA::BlockBytes block)
    {
        std::lock_guard lock(m_mutex);
        if (m_blocks.size() < VRK_ARENA::kKeptBlocks) {
            m_blocks.reserve(VRK_ARENA::kKeptBlocks);
            m_blocks.push_back(std::move(block));
        }
        // Otherwise freed on return.
    }

private:
    std::mutex m_mutex;
    std::vector<VRK_ARENA::BlockBytes> m_blocks;
};

} // namespace

void VRK_ARENA::FreeBlock::operator()(std::byte* bytes) const
{
    vrk_memory::deallocate(bytes, kBlockBytes);
}

VRK_ARENA::Block::Block()
    : bytes(KeptBlocks::instance().take())
{ }

VRK_ARENA::Block::~Block()
{
    try {
        KeptBlocks::instance().give(std::move(bytes));
    } catch (std::bad_alloc const&) {
        // Not kept: freed with `bytes`.
    }
}

VRK_ARENA::~VRK_ARENA() = default;

VRK_ARENA::Piece VRK_ARENA::allocate(std::size_t bytes)
{
    if (bytes > kMaxShared) return { new std::byte[bytes], bytes, nullptr };
    if (bytes == 0) return {};
    if (!m_current || kBlockBytes - m_current->used < bytes) {
        // The current block keeps what was cut from it until those pieces are given back.
        std::unique_ptr<Block> block = std::make_unique<Block>();
        m_blocks.reserve(m_blocks.size() + 1);
        m_current = block.get();
        block->index = m_blocks.size();
        m_blocks.push_back(std::move(block));
    }
    Piece piece { m_current->bytes.get() + m_current->used, bytes, m_current };
    m_current->used += bytes;
    ++m_current->live;
    return piece;
}

bool VRK_ARENA::extend(Piece& piece, std::size_t bytes)
{
    Block* block = piece.block;
    if (!block || block != m_current || bytes > kMaxShared) return false;
    std::byte* const end = block->bytes.get() + block->used;
    if (piece.data + piece.capacity != end) return false;
    std::size_t const more = bytes - piece.capacity;
    if (kBlockBytes - block->used < more) return false;
    block->used += more;
    piece.capacity = bytes;
    return true;
}

void VRK_ARENA::release(Piece const& piece)
{
    if (!piece.block) {
        delete[] piece.data;
        return;
    }
    Block* block = piece.block;
    // The last piece of the current block gives its room back for the next.
    if (block == m_current && piece.data + piece.capacity == block->bytes.get() + block->used)
        block->used -= piece.capacity;
    if (--block->live > 0) return;
    block->used = 0;
    if (block == m_current) return;
    // Taken out by moving the last block into its place.
    std::unique_ptr<Block> emptied = std::move(m_blocks[block->index]);
    if (block->index + 1 < m_blocks.size()) {
        m_blocks[block->index] = std::move(m_blocks.back());
        m_blocks[block->index]->index = block->index;
    }
    m_blocks.pop_back();
}
