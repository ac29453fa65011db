// Byte buffers for secrets: their memory is overwritten (OPENSSL_cleanse, which the compiler
// cannot drop) before it is given back, also when the vector grows and moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

namespace hl::crypto {

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipedBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

}  // namespace hl::crypto
