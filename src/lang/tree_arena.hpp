// The memory a parsed program's tree lives in.
//
// A large program is hundreds of thousands of steps and strings. They are kept in an arena of
// a few large blocks, freed together with the Program, so parsing makes no allocation per
// string or per step, and none of the copies a list makes as it grows by doubling: a list is
// built in a ListBuilder and handed to the arena at its final size once it is complete. The
// blocks are PageBuffers, mapped in a batch of pages ahead of the writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/pages.hpp"

namespace tarn {

class TreeArena;

// A list under construction. Short lists stay inside the builder; a longer one moves to its
// own pages, which grow by remapping and can become the finished list as they are.
template <typename T>
class ListBuilder {
    static_assert(std::is_trivially_copyable_v<T>, "lists are moved as bytes");

  public:
    ListBuilder() = default;
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;

    void push_back(const T& item) {
        if (size_ == room_) make_room();
        std::construct_at(data_ + size_, item);
        ++size_;
    }
    std::size_t size() const { return size_; }
    const T* data() const { return data_; }

  private:
    friend class TreeArena;

    void make_room() {
        const std::size_t needed = (size_ + 1) * sizeof(T);
        if (pages_.data() == nullptr) {
            pages_.grow_to(needed * 2);
            std::memcpy(pages_.data(), inline_.data(), size_ * sizeof(T));
        } else if (needed > pages_.capacity()) {
            pages_.grow_to(pages_.capacity() * 2);
        }
        pages_.prepare_to(needed);
        data_ = reinterpret_cast<T*>(pages_.data());
        room_ = std::min(pages_.capacity(), std::max(pages_.prepared(), needed)) / sizeof(T);
    }

    static constexpr std::size_t inline_len = 8;
    std::array<T, inline_len> inline_{};
    PageBuffer pages_;
    T* data_ = inline_.data();
    std::size_t size_ = 0;
    std::size_t room_ = inline_len;
};

class TreeArena {
  public:
    // Room for `len` bytes of text, kept as long as the arena; the caller fills it.
    char* text_room(std::size_t len) { return static_cast<char*>(allocate(len, 1)); }

    // A copy of `text`, kept as long as the arena.
    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        char* copy = text_room(text.size());
        std::memcpy(copy, text.data(), text.size());
        return {copy, text.size()};
    }

    // The finished list, kept as long as the arena. A long list keeps the builder's pages
    // instead of being copied.
    template <typename T>
    std::span<const T> keep(ListBuilder<T>& list) {
        const std::size_t size = list.size_;
        if (size == 0) return {};
        if (size * sizeof(T) >= adopt_len && list.pages_.data() != nullptr) {
            const T* kept = reinterpret_cast<const T*>(list.pages_.data());
            kept_.push_back(std::move(list.pages_));
            return {kept, size};
        }
        T* copy = static_cast<T*>(allocate(size * sizeof(T), alignof(T)));
        std::memcpy(static_cast<void*>(copy), list.data_, size * sizeof(T));
        return {copy, size};
    }

  private:
    void* allocate(std::size_t len, std::size_t align) {
        std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (at + len > block_.capacity()) {
            new_block(len);
            at = 0;
        }
        block_.prepare_to(at + len);
        used_ = at + len;
        return block_.data() + at;
    }

    void new_block(std::size_t len) {
        kept_.reserve(kept_.size() + 1);
        if (block_.data() != nullptr) kept_.push_back(std::move(block_));
        block_.grow_to(std::max(len, block_len));
        used_ = 0;
    }

    // Pages are only mapped in as they are used, so a block may be large.
    static constexpr std::size_t block_len = 4 * 1024 * 1024;
    // Lists at least this long keep their own pages.
    static constexpr std::size_t adopt_len = 64 * 1024;

    PageBuffer block_;              // the block being filled
    std::size_t used_ = 0;          // bytes used in it
    std::vector<PageBuffer> kept_;  // full blocks and the lists the arena adopted
};

}  // namespace tarn
