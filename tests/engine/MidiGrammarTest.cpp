// The grammar's answers that every reader of MIDI files takes: what a byte
// where a status belongs is, and how the body of a meta or system-exclusive
// event begins. The expectations are written out from the file standard.
#include "engine/MidiGrammar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "TestSupport.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Hex;

struct ByteRange {
  int first;
  int last;
  smf::EventKind kind;
};

constexpr ByteRange kKinds[] = {
    {0x00, 0x7F, smf::EventKind::kData},
    {0x80, 0x9F, smf::EventKind::kNote},
    {0xA0, 0xEF, smf::EventKind::kChannel},
    {0xF0, 0xF0, smf::EventKind::kSysEx},
    {0xF1, 0xF6, smf::EventKind::kUnsupportedSystem},
    {0xF7, 0xF7, smf::EventKind::kSysEx},
    {0xF8, 0xFE, smf::EventKind::kUnsupportedSystem},
    {0xFF, 0xFF, smf::EventKind::kMeta},
};

TEST(MidiGrammar, KindOfEveryByte) {
  int byte = 0;
  for (const auto& [first, last, kind] : kKinds) {
    ASSERT_EQ(first, byte) << "the ranges cover every byte once, in order";
    for (; byte <= last; ++byte) {
      EXPECT_EQ(smf::KindOf(static_cast<uint8_t>(byte)), kind) << std::hex << byte;
      EXPECT_EQ(smf::IsStatusByte(static_cast<uint8_t>(byte)), kind != smf::EventKind::kData) << std::hex << byte;
    }
  }
  EXPECT_EQ(byte, 0x100);
}

TEST(MidiGrammar, NoteStatusesAndChannels) {
  EXPECT_EQ(smf::NoteOffStatus(0), 0x80);
  EXPECT_EQ(smf::NoteOffStatus(9), 0x89);
  EXPECT_EQ(smf::NoteOnStatus(0), 0x90);
  EXPECT_EQ(smf::NoteOnStatus(15), 0x9F);
  EXPECT_EQ(smf::ChannelOf(0x9F), 15);
  EXPECT_EQ(smf::ChannelOf(0xE5), 5);
  // Before any channel message, a data byte where the status belongs is
  // read as no event, with running status read or not.
  EXPECT_EQ(smf::EventStatus(0x40, smf::kNoStatusInForce, true), std::nullopt);
  EXPECT_EQ(smf::EventStatus(0x40, 0x93, true), 0x93);
  EXPECT_EQ(smf::EventStatus(0x40, 0x93, false), std::nullopt);
}

// How the head of a body ends.
enum class HeadEnd { kRead, kVarLenTooLong, kCutShort };

struct BodyCase {
  const char* name;
  smf::EventKind kind;
  std::string_view bytes;  // after the status byte, as annotated hex
  HeadEnd end;
  int taken;  // bytes taken from the source
  uint8_t metaType = 0;
  uint32_t length = 0;
};

const BodyCase kBodies[] = {
    {"meta text", smf::EventKind::kMeta, "01 05 48 65 6C 6C 6F", HeadEnd::kRead, 2, 0x01, 5},
    {"meta end of track", smf::EventKind::kMeta, "2F 00", HeadEnd::kRead, 2, 0x2F, 0},
    {"meta two-byte length", smf::EventKind::kMeta, "7F 81 00", HeadEnd::kRead, 3, 0x7F, 128},
    {"meta longest length", smf::EventKind::kMeta, "01 FF FF FF 7F", HeadEnd::kRead, 5, 0x01, 0x0FFFFFFF},
    {"meta length too long", smf::EventKind::kMeta, "01 80 80 80 80 00", HeadEnd::kVarLenTooLong, 5},
    {"meta cut in its length", smf::EventKind::kMeta, "51 83", HeadEnd::kCutShort, 2},
    {"meta cut before its type", smf::EventKind::kMeta, "", HeadEnd::kCutShort, 0},
    {"sysex", smf::EventKind::kSysEx, "05 7E 7F 09 01 F7", HeadEnd::kRead, 1, 0, 5},
    {"sysex empty", smf::EventKind::kSysEx, "00", HeadEnd::kRead, 1, 0, 0},
    {"sysex longest length", smf::EventKind::kSysEx, "FF FF FF 7F", HeadEnd::kRead, 4, 0, 0x0FFFFFFF},
    {"sysex length too long", smf::EventKind::kSysEx, "FF FF FF FF 01", HeadEnd::kVarLenTooLong, 4},
    {"sysex cut in its length", smf::EventKind::kSysEx, "81 80", HeadEnd::kCutShort, 2},
};

TEST(MidiGrammar, BodyHeads) {
  struct CutShort {};
  for (const BodyCase& body : kBodies) {
    SCOPED_TRACE(body.name);
    const Bytes bytes = Hex(body.bytes);
    size_t taken = 0;
    const auto next = [&]() -> uint8_t {
      if (taken == bytes.size()) throw CutShort{};
      return bytes[taken++];
    };
    HeadEnd end = HeadEnd::kCutShort;
    std::optional<smf::BodyHead> head;
    try {
      head = smf::ReadBodyHead(body.kind, next);
      end = head ? HeadEnd::kRead : HeadEnd::kVarLenTooLong;
    } catch (const CutShort&) {
    }
    EXPECT_EQ(end, body.end);
    EXPECT_EQ(taken, static_cast<size_t>(body.taken));
    if (head) {
      EXPECT_EQ(head->metaType, body.metaType);
      EXPECT_EQ(head->length, body.length);
    }
  }
}

}  // namespace
}  // namespace varnel
