#include "fuzz/FuzzCase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace varnel::fuzz {
namespace {

// Offsets of the fields in the block.
constexpr size_t kSlopes = 0;       // 16 x (mantissa, exponent code)
constexpr size_t kBases = 32;       // 16 x (mantissa, exponent code)
constexpr size_t kShifts = 64;      // 12 x signed byte
constexpr size_t kMutes = 76;       // 16 bits, channel 0 in the lowest
constexpr size_t kShiftOns = 78;    // 16 bits
constexpr size_t kReadChunk = 80;   // 1 byte
constexpr size_t kWriteLimit = 81;  // 2 bytes, big-endian; 0 for none, else limit + 1
constexpr size_t kFlags = 83;       // bit 0: closing the output fails; bits 1-7: lead in steps of kLeadStep
constexpr size_t kLeadStep = 513;   // odd, so that leads vary the alignment modulo every power of two
static_assert(kFlags + 1 == kCaseBlockSize);

// Powers of ten near 0 one by one (fractions and plain numbers), further out
// in steps of three up to the edge of double.
int DecimalExponent(int8_t code) {
  const int magnitude = code < 0 ? -code : code;
  const int exponent = magnitude <= 20 ? magnitude : 20 + (magnitude - 20) * 3;
  return code < 0 ? -std::min(exponent, 320) : std::min(exponent, 305);
}

// The text of a slope or base: the default plus a signed byte as mantissa,
// times a power of ten; two exponent codes give the largest finite double
// and the smallest subnormal.
std::string NumberText(int defaultValue, uint8_t mantissaByte, uint8_t exponentByte) {
  const int mantissa = defaultValue + static_cast<int8_t>(mantissaByte);
  const auto code = static_cast<int8_t>(exponentByte);
  const std::string sign = mantissa < 0 ? "-" : "";
  if (code == INT8_MAX) return sign + "1.7976931348623157e308";
  if (code == INT8_MIN) return sign + "4.9406564584124654e-324";
  return std::to_string(mantissa) + "e" + std::to_string(DecimalExponent(code));
}

std::string ShiftText(uint8_t byte) {
  const auto value = static_cast<int8_t>(byte);
  if (value == INT8_MAX) return std::to_string(INT32_MAX);
  if (value == INT8_MIN) return std::to_string(INT32_MIN);
  return std::to_string(value);
}

bool Bit(const uint8_t* twoBytes, int index) { return (twoBytes[index / 8] >> (index % 8)) & 1; }

}  // namespace

FuzzCase DecodeFuzzCase(std::span<const uint8_t> data) {
  std::array<uint8_t, kCaseBlockSize> block{};
  std::copy_n(data.begin(), std::min(data.size(), block.size()), block.begin());

  FuzzCase result;
  SettingsFields& fields = result.fields;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.SlopeText(ch) = NumberText(1, block[kSlopes + 2 * ch], block[kSlopes + 2 * ch + 1]);
    fields.BaseText(ch) = NumberText(60, block[kBases + 2 * ch], block[kBases + 2 * ch + 1]);
    fields.Mute(ch) = Bit(&block[kMutes], ch);
    fields.ShiftOn(ch) = Bit(&block[kShiftOns], ch);
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    fields.ShiftText(pc) = ShiftText(block[kShifts + pc]);
  }
  result.readChunk = block[kReadChunk];
  const unsigned limitCode = unsigned(block[kWriteLimit]) << 8 | block[kWriteLimit + 1];
  if (limitCode != 0) result.writeLimit = limitCode - 1;
  result.closeFails = block[kFlags] & 1;
  result.file.assign((block[kFlags] >> 1) * kLeadStep, 0);
  if (data.size() > kCaseBlockSize) result.file.insert(result.file.end(), data.begin() + kCaseBlockSize, data.end());
  const size_t size = result.file.size();
  result.cuts = {size - std::min<size_t>(size, 1 + block[kReadChunk] % 16), size == 0 ? 0 : limitCode % size};
  return result;
}

}  // namespace varnel::fuzz
