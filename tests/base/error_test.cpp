/*
 * Checks that an ECorvaneError caught as std::exception keeps its message and code, and that the
 * code is 0 when only a message is given.
 */
#include "base/CvError.h"

#include <gtest/gtest.h>

TEST(CorvaneError, CarriesMessageAndCode) {
  try {
    throw ECorvaneError("Connection lost", 10054);
  } catch (const std::exception& e) {
    auto* err = dynamic_cast<const ECorvaneError*>(&e);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(e.what(), "Connection lost");
    EXPECT_EQ(err->ErrorCode, 10054);
  }
  EXPECT_EQ(ECorvaneError("x").ErrorCode, 0);
}
