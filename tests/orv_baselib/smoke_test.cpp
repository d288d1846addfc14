// First checks of the core types; the per-type suites follow in their own files.
#include <gtest/gtest.h>

#include "orv_misc.h"

using namespace Orvane;

TEST(Smoke, StringFormatAndException) {
  String s = String::format("%d-%s", 42, "x");
  EXPECT_STREQ(s.c_str(), "42-x");
  try {
    ORV_THROW_CODE("Orvane::Test", errInvalidParam);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    EXPECT_NE(std::string(e.what()).find("Error 7: errInvalidParam\n"), std::string::npos) << e.what();
  }
  SimpleArray<String> a;
  a.add(s);
  a.add(a[0]);
  EXPECT_EQ(a.getSize(), 2u);
  EXPECT_TRUE(a[1] == s);
}
