// Shared by the tests that check a terminal is left as it was found.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>

namespace picdims::testing {

inline void expectSameModes(const termios& actual, const termios& expected) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag);
  EXPECT_EQ(actual.c_oflag, expected.c_oflag);
  EXPECT_EQ(actual.c_cflag, expected.c_cflag);
  EXPECT_EQ(actual.c_lflag, expected.c_lflag);
  EXPECT_EQ(std::memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc), 0);
}

}  // namespace picdims::testing
