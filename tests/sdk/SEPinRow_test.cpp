/*
 * Checks how a row of a pin table becomes the record a host reads. SEDescribePin looks up the row
 * by index, turns its member pointer into an address inside the given owner, and writes the fixed
 * fields. The two texts and the flags are written only where the row says so. Since the caller's
 * record may already hold values, the tests fill it first and look at what survives.
 */
#include "SEPinRow.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Owner {
  float* samples_in = nullptr;
  int16_t choice = 0;
};

const char kCallerText[] = "caller";

// What the caller hands in: every field already holding something.
SEPinProperties Prefilled() {
  SEPinProperties p;
  // Clearing the whole record also gives padding a known value before the byte comparison with a
  // copy.
  std::memset(&p, 0, sizeof p);
  p.default_text = kCallerText;
  p.type_detail = kCallerText;
  p.flags = 0xABCD;
  p.reserved = 1234;
  return p;
}

// The three rows separate leaving a field alone from writing an empty value. "Kept" preserves the
// caller's texts and flags, "Written" replaces them, and "Nulls" overwrites them with null and 0,
// so null can't serve as the mark for keeping.
const SEPinRow<Owner> kRows[] = {
    {"Kept", DR_IN, DT_FSAMPLE, kSEKeepText, kSEKeepText, kSEKeepFlags, &Owner::samples_in},
    {"Written", DR_OUT, DT_LIST, SEWrite("1"), SEWrite("A,B"), SEWriteFlags(IO_AUDIO_HINT),
     &Owner::choice},
    {"Nulls", DR_IN, DT_FSAMPLE, SEWrite(nullptr), SEWrite(nullptr), SEWriteFlags(0),
     &Owner::samples_in},
};

}  // namespace

TEST(SEPinRow, WritesTheFourFixedFieldsAndOnlyTheOptionalOnesTheRowSets) {
  Owner owner;
  struct Case {
    int32_t index;
    // Rows hold pointers to members, so the expected address exists only for a particular object,
    // here the local owner.
    void* member;
    int32_t direction;
    int32_t datatype;
    const char* default_text;
    const char* type_detail;
    uint32_t flags;
  };
  const Case kCases[] = {
      {0, &owner.samples_in, DR_IN, DT_FSAMPLE, kCallerText, kCallerText, 0xABCD},
      {1, &owner.choice, DR_OUT, DT_LIST, "1", "A,B", IO_AUDIO_HINT},
      {2, &owner.samples_in, DR_IN, DT_FSAMPLE, nullptr, nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    SEPinProperties p = Prefilled();
    ASSERT_TRUE(SEDescribePin(kRows, owner, c.index, &p));
    EXPECT_EQ(p.value_address, c.member);
    EXPECT_EQ(p.direction, c.direction);
    EXPECT_EQ(p.datatype, c.datatype);
    EXPECT_STREQ(p.label, kRows[c.index].label);
    if (c.default_text == nullptr) {
      EXPECT_EQ(p.default_text, nullptr);
    } else {
      EXPECT_STREQ(p.default_text, c.default_text);
    }
    if (c.type_detail == nullptr) {
      EXPECT_EQ(p.type_detail, nullptr);
    } else {
      EXPECT_STREQ(p.type_detail, c.type_detail);
    }
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.reserved, 1234) << "reserved is never written";
  }
}

TEST(SEPinRow, AnIndexOutsideTheTableWritesNothing) {
  Owner owner;
  // With three rows, 3 is the first index past the end. The negative values would land before the
  // table if only the upper bound were tested.
  for (int32_t index : {-1, 3, 1000, INT32_MIN}) {
    SEPinProperties p = Prefilled();
    const SEPinProperties before = p;
    EXPECT_FALSE(SEDescribePin(kRows, owner, index, &p)) << index;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << index;
  }
}
