// Writing the pieces of a Standard MIDI File, shared by the generator and the
// track concatenation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnel::bench {

// "MThd", its length 6, format, track count and division.
inline constexpr size_t kHeaderChunkSize = 14;

inline void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value, int byteCount) {
  for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Seven bits per byte, most significant first, bit 7 set on all but the last.
inline void AppendVarLen(std::vector<uint8_t>& out, uint32_t value) {
  std::array<uint8_t, 5> groups{};
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value > 0);
  while (count > 1) out.push_back(groups[--count] | 0x80);
  out.push_back(groups[0]);
}

}  // namespace varnel::bench
