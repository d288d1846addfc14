// The compiled ZP state table equals the CSV it was generated from, entry by entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "zpcoder/zp_states.h"

using namespace Orvane::DjVu::_Orv_Internal_NS_zp;

TEST(ZpStateTable, EqualsTheCsvEntryByEntry) {
  FILE* f = std::fopen(ORV_ZP_STATES_CSV, "r");
  ASSERT_NE(f, nullptr) << "cannot open " << ORV_ZP_STATES_CSV;
  char line[256];
  // fgets keeps the trailing newline, so the expected header includes it.
  ASSERT_NE(std::fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "state,p,m,up,dn\n");
  bool seen[kZpTableSize] = {};
  uint32_t rows = 0;
  while (std::fgets(line, sizeof(line), f)) {
    unsigned state, p, m, up, dn;
    ASSERT_EQ(std::sscanf(line, "%u,%u,%u,%u,%u", &state, &p, &m, &up, &dn), 5) << line;
    // Asserting the bound before indexing keeps the seen array and the table lookups inside their
    // arrays.
    ASSERT_LT(state, kZpStateCount) << line;
    EXPECT_FALSE(seen[state]) << "state " << state << " twice";
    seen[state] = true;
    ++rows;
    EXPECT_EQ(kZpP[state], p) << "p of state " << state;
    EXPECT_EQ(kZpM[state], m) << "m of state " << state;
    EXPECT_EQ(kZpUp[state], up) << "up of state " << state;
    EXPECT_EQ(kZpDn[state], dn) << "dn of state " << state;
    // Every transition stays inside the table.
    EXPECT_LT(up, kZpStateCount);
    EXPECT_LT(dn, kZpStateCount);
  }
  std::fclose(f);
  // Together with the duplicate check, a row count equal to kZpStateCount means each state appears
  // exactly once.
  EXPECT_EQ(rows, kZpStateCount);
  // Fixed values for state 0 catch the case where the CSV and the table were changed together.
  EXPECT_EQ(kZpP[0], 0x8000u);
  EXPECT_EQ(kZpUp[0], 84u);
  EXPECT_EQ(kZpDn[0], 145u);
  // Slots past kZpStateCount up to kZpTableSize must be all zero; OR-ing the four fields fails on
  // any nonzero one.
  for (uint32_t s = kZpStateCount; s < kZpTableSize; ++s) {
    EXPECT_EQ(kZpP[s] | kZpM[s] | kZpUp[s] | kZpDn[s], 0u) << "unused entry " << s;
  }
}
