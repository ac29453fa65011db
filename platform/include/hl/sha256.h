// SHA-256 (FIPS 180-4), for names made from a digest. The layer's own, so that a process that only
// names a pipe does not load and start OpenSSL for it: that cost every such process about 5 ms.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace hl {

std::array<uint8_t, 32> Sha256(std::string_view bytes);

}  // namespace hl
