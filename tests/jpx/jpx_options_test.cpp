// The JPEG-2000 option text: reading, writing back, refusing what is out of range (in the text
// and in fields set directly), and numbers that read the same under a comma-decimal locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "../djvu_test_util.h"
#include "../support/failing_storage.h"
#include "jpx_test_util.h"

namespace {

using iw44test::Image;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::JPXEncoder;
using Params = JPXEncoder::Params;

// Converts through UTF-8 into the library's String type.
String str(const std::string& s) { return String(Utf8Str(s.c_str())); }
// toJasperOptions writes the fields back as text, which is then compared as a std::string.
std::string text(const Params& p) { return Params::toJasperOptions(p).c_str(); }

// Option texts and what they are written back as.
void checkTextsRoundTrip() {
  // The cases show the writer's rules. Words come out in a fixed order whatever order they went
  // in. Defaults such as numrlvls=5, mode=int and prg=lrcp are left out, and so are zeros. A later
  // word replaces an earlier one, but ilyrrates lists append and skip empty items. Any whitespace
  // separates words. Unknown words, and known ones in the wrong case such as Gray, are ignored.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"rate=0.05", "rate=0.05"},
      {"ilyrrates=0.01,0.02 rate=0.1", "rate=0.1 ilyrrates=0.01,0.02"},
      {"numrlvls=5", ""},
      {"numrlvls=4", "numrlvls=4"},
      {"resetprob pterm vcausal segsym termall lazy eph sop gray nomct prg=cprl mode=real",
       "mode=real prg=cprl nomct gray sop eph lazy termall segsym vcausal pterm resetprob"},
      {"numgbits=3 cblkheight=16 cblkwidth=32 prcheight=64 prcwidth=128 tileheight=7 tilewidth=9",
       "tilewidth=9 tileheight=7 prcwidth=128 prcheight=64 cblkwidth=32 cblkheight=16 numgbits=3"},
      {"mode=real mode=int prg=pcrl prg=lrcp", ""},
      {"  \t rate=0.5\n\nnomct\r\n", "nomct rate=0.5"},
      {"ilyrrates=0.01 ilyrrates=,0.02,,0.03,", "ilyrrates=0.01,0.02,0.03"},
      {"foo mode=fast bar=1 rates=2 Gray", ""},
      {"rate=2.5e-2 rate=1E-1", "rate=0.1"},
      {"numgbits=0 tilewidth=0", ""},
      {"rate=0", ""},
      {"rate=0.000e-50", ""},
      // Below the smallest normal float: that float, not the 0 that means no limit.
      {"rate=1e-46", "rate=1.1754944e-38"},
      {"ilyrrates=1e-50", "ilyrrates=1.1754944e-38"},
      // Rates that six digits would merge keep the digits that tell them apart.
      {"ilyrrates=0.1234567,0.1234568", "ilyrrates=0.1234567,0.1234568"},
      {"rate=0.333333343", "rate=0.33333334"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.in + "\"");
    const Params p{str(c.in)};
    EXPECT_EQ(text(p), c.out);
    // What is written reads back as itself.
    EXPECT_EQ(text(Params(str(c.out))), c.out);
  }
  const Params p(str("rate=0.05 ilyrrates=0.01,0.02 numrlvls=4 mode=real prg=rpcl"));
  EXPECT_EQ(p.rate, 0.05f);
  ASSERT_EQ(p.ilyrrates.getSize(), 2u);
  EXPECT_EQ(p.ilyrrates[0], 0.01f);
  EXPECT_EQ(p.ilyrrates[1], 0.02f);
  EXPECT_EQ(p.numrlvls, 4u);
  // mode=real reads as 1 and prg=rpcl as 2, the same progression code opj_dump prints as prg=0x2.
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(p.prg, 2);
}

void checkNumbers() {
  using _Orv_Internal_NS_::parseJasperNumber;
  // The parse skips leading spaces, takes an optional sign and stops at the first character that
  // cannot continue a number. "12abc" gives 12, and "4,5" gives 4 because a comma is not taken as
  // a decimal sign. Text with no digits gives 0. 1e-41 reads as 0, while 1e-40 keeps its value.
  const struct {
    const char* in;
    double value;
  } cases[] = {
      {"2.5", 2.5},   {"+1e-2", 0.01}, {" -3", -3},        {"0.1", 0.1},     {"3.14159", 3.14159},
      {"7", 7},       {".5", 0.5},     {"1E3", 1000},      {"12abc", 12},    {"4,5", 4},
      {"", 0},        {"abc", 0},      {"-", 0},           {"1e-41", 0},     {"1e-40", 1e-40},
      {"0e999", 0},   {"100000000000000000000", 1e20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("number \"") + c.in + "\"");
    // Values are compared exactly, so "0.1" and "3.14159" must parse to the same double as the
    // compiler's literals.
    EXPECT_EQ(parseJasperNumber(c.in), c.value);
  }
  // An exponent past the double range gives infinity rather than an error.
  EXPECT_TRUE(std::isinf(parseJasperNumber("1e400")));
}

TEST(JpxOptions, TextsReadAndWriteBack) { checkTextsRoundTrip(); }

TEST(JpxOptions, NumbersReadTheSameInEveryLocale) { checkNumbers(); }

// Builds de_DE.UTF-8 into a temporary LOCPATH and runs the text and number cases under it.
TEST(JpxOptions, CommaDecimalLocaleChangesNothing) {
  orv_test::TempDir dir;
  const std::string locales = dir.file("locales");
  std::string output;
  // localedef compiles the locale into the temporary directory. If that fails, the assertion stops
  // the test before LOCPATH is touched, so nothing needs restoring.
  ASSERT_EQ(iw44test::run("mkdir -p " + iw44test::quote(locales) + " && localedef -i de_DE -f UTF-8 " +
                              iw44test::quote(locales + "/de_DE.UTF-8"),
                          &output),
            0)
      << "cannot build the de_DE.UTF-8 locale with localedef (package locales): " << output;
  const char* oldPath = getenv("LOCPATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // LOCPATH makes the C library's setlocale look for locale data in that directory.
  setenv("LOCPATH", locales.c_str(), 1);
  const bool switched = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  char probe[16];
  // Formatting 2.5 shows whether the switch took effect: "2,5" means the C library now writes a
  // decimal comma.
  snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_TRUE(switched) << "setlocale(de_DE.UTF-8) failed with LOCPATH " << locales;
  EXPECT_STREQ(probe, "2,5") << "the locale does not use a decimal comma";
  // An ASSERT that fails inside a helper returns only from that helper, so the restore below still
  // runs.
  if (switched) {
    checkTextsRoundTrip();
    checkNumbers();
  }
  // Going back to the C locale and the old LOCPATH keeps later tests in the same process
  // unaffected.
  setlocale(LC_ALL, "C");
  if (oldPath)
    setenv("LOCPATH", savedPath.c_str(), 1);
  else
    unsetenv("LOCPATH");
}

TEST(JpxOptions, WordsOutOfRangeAreRefused) {
  std::string manyRates = "ilyrrates=";
  // 100 rising rates, from 1e-3 to 100e-3, are refused while the 99 of ninetyNine are taken, so a
  // list holds at most 99 rates.
  for (int i = 1; i <= 100; ++i) manyRates += (i > 1 ? "," : "") + std::to_string(i) + "e-3";
  std::string ninetyNine = "ilyrrates=";
  for (int i = 1; i <= 99; ++i) ninetyNine += (i > 1 ? "," : "") + std::to_string(i) + "e-3";
  // The limits these cases show: numrlvls runs from 1 to 33 and numgbits goes up to 7. Precinct
  // sides are powers of two from 4 to 32768, and code-block sides powers of two from 4 to 1024
  // with at most 4096 samples per block. A number may carry no sign, comma or trailing character,
  // and may not be infinite, NaN or beyond a float. Rates must rise strictly and not exceed rate.
  // When two words conflict, the one read second is named, except that ilyrrates is named even
  // when rate follows it.
  const struct {
    std::string in;
    std::string word;  // the word the message names
  } cases[] = {
      {"rate=0,05", "rate=0,05"},
      {"rate=-1", "rate=-1"},
      {"rate=+0.5", "rate=+0.5"},
      {"rate=", "rate="},
      {"rate=.", "rate=."},
      {"rate=1e", "rate=1e"},
      {"rate=inf", "rate=inf"},
      {"rate=nan", "rate=nan"},
      {"rate=1e39", "rate=1e39"},  // beyond a float
      {"tilewidth=4294967297", "tilewidth=4294967297"},
      {"tileheight=99999999999999999999", "tileheight=99999999999999999999"},
      {"tilewidth=1x", "tilewidth=1x"},
      {"tilewidth=", "tilewidth="},
      {"numrlvls=0", "numrlvls=0"},
      {"numrlvls=34", "numrlvls=34"},
      {"numrlvls=-1", "numrlvls=-1"},
      {"numrlvls=+5", "numrlvls=+5"},
      {"numrlvls=5.0", "numrlvls=5.0"},
      {"prcwidth=1", "prcwidth=1"},
      {"prcwidth=2", "prcwidth=2"},
      {"prcheight=48", "prcheight=48"},
      {"prcwidth=65536", "prcwidth=65536"},
      {"prcheight=0", "prcheight=0"},
      {"cblkwidth=2", "cblkwidth=2"},
      {"cblkheight=2048", "cblkheight=2048"},
      {"cblkwidth=24", "cblkwidth=24"},
      {"cblkwidth=1024", "cblkwidth=1024"},  // 1024 x 64 samples
      {"cblkwidth=1024 cblkheight=8", "cblkheight=8"},
      {"cblkheight=128 cblkwidth=64", "cblkwidth=64"},
      {"numgbits=8", "numgbits=8"},
      {"ilyrrates=", "ilyrrates="},
      {"ilyrrates=,", "ilyrrates=,"},
      {"ilyrrates=0", "ilyrrates=0"},
      {"ilyrrates=1e-50,1e-45", "ilyrrates=1e-50,1e-45"},  // both the smallest float
      {"ilyrrates=0.1,x", "ilyrrates=0.1,x"},
      {"ilyrrates=0.2,0.1", "ilyrrates=0.2,0.1"},
      {"ilyrrates=0.1,0.1", "ilyrrates=0.1,0.1"},
      {"ilyrrates=0.1 ilyrrates=0.05", "ilyrrates=0.05"},
      {"ilyrrates=0.2 rate=0.1", "ilyrrates=0.2"},
      {manyRates, manyRates},
      {"prg=RPCL", "prg=RPCL"},
      {"prg=", "prg="},
      {"prg=lrcpx", "prg=lrcpx"},
      {"nomct rate=0,05 sop", "rate=0,05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.in + "\"");
    // The constructor must throw errInvalidParam with the offending word in its message.
    orv_test::expectError([&] { Params p{str(c.in)}; }, Orvane::errInvalidParam, "Invalid parameter: " + c.word);
    // A refused text leaves the parameters as they were.
    Params p(str("mode=real numrlvls=3 ilyrrates=0.001"));
    // init on parameters that are already set must throw the same way; the check below then shows
    // that nothing changed.
    orv_test::expectError([&] { p.init(str(c.in)); }, Orvane::errInvalidParam, "Invalid parameter: " + c.word);
    EXPECT_EQ(text(p), "mode=real numrlvls=3 ilyrrates=0.001");
  }
  // The limits themselves are taken.
  for (const std::string& in : {std::string("numrlvls=1 numgbits=7 prcwidth=4 prcheight=32768"),
                                std::string("numrlvls=33 cblkwidth=4 cblkheight=1024 tilewidth=4294967295"),
                                std::string("cblkwidth=64 cblkheight=64 rate=0.1 ilyrrates=0.1"), ninetyNine}) {
    SCOPED_TRACE("text \"" + in + "\"");
    // Each limit is accepted on its own: 1 and 33 levels, precinct sides 4 and 32768, code blocks
    // of 4 x 1024 and 64 x 64 (4096 samples each), the largest 32-bit tile width, and an ilyrrates
    // value equal to rate.
    EXPECT_NO_THROW(Params{str(in)});
  }
  // jas_choose returns the code of the value the word picks: pcrl gives 3, the code opj_dump shows
  // as prg=0x3. A value in the wrong case is refused.
  EXPECT_EQ(Orvane::DjVu::jas_choose(str("prg="), str("prg=pcrl")), 3);
  orv_test::expectError([] { Orvane::DjVu::jas_choose(str("prg="), str("prg=PCRL")); }, Orvane::errInvalidParam,
                        "Invalid parameter: prg=PCRL");
}

// Fields set directly meet the same checks in encode, before anything is written.
TEST(JpxOptions, EncodeRefusesFieldsOutOfRangeBeforeWriting) {
  const Image source = iw44test::photoLike(8, 8, 1);
  const jpxtest::Layer layer = jpxtest::layerOf(source);
  struct Case {
    const char* word;
    void (*set)(Params&);
  };
  // Each case sets a field past what the text parser allows. The message spells the value as
  // option text would, and a pair that conflicts, such as 1024 x 1024 code blocks or ilyrrates 0.5
  // above rate 0.25, is named by its second field.
  const Case cases[] = {
      {"mode=2", [](Params& p) { p.mode = 2; }},
      {"prg=5", [](Params& p) { p.prg = 5; }},
      {"prg=-1", [](Params& p) { p.prg = -1; }},
      {"numrlvls=0", [](Params& p) { p.numrlvls = 0; }},
      {"numrlvls=40", [](Params& p) { p.numrlvls = 40; }},
      {"rate=-0.5", [](Params& p) { p.rate = -0.5f; }},
      // The formatting engine writes every value that is not finite as "NaN".
      {"rate=NaN", [](Params& p) { p.rate = std::numeric_limits<float>::quiet_NaN(); }},
      {"rate=NaN", [](Params& p) { p.rate = std::numeric_limits<float>::infinity(); }},
      {"prcwidth=3", [](Params& p) { p.prcwidth = 3; }},
      {"prcheight=65536", [](Params& p) { p.prcheight = 65536; }},
      {"cblkheight=1024", [](Params& p) { p.cblkwidth = 1024, p.cblkheight = 1024; }},
      {"cblkwidth=1", [](Params& p) { p.cblkwidth = 1; }},
      {"numgbits=8", [](Params& p) { p.numgbits = 8; }},
      {"ilyrrates=0.2,0.1", [](Params& p) { p.ilyrrates.add(0.2f), p.ilyrrates.add(0.1f); }},
      {"ilyrrates=0.5", [](Params& p) { p.rate = 0.25f, p.ilyrrates.add(0.5f); }},
      {"ilyrrates=-1", [](Params& p) { p.ilyrrates.add(-1.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Params p;
    c.set(p);
    OrvTest::FailingStorage storage;
    // FailingStorage counts writes, so a count of zero afterwards shows that the check ran before
    // any byte was written.
    orv_test::expectError([&] { JPXEncoder::encode(&storage, layer.pixels(), layer.stride, 0, 8, 8, p); },
                          Orvane::errInvalidParam, std::string("Invalid parameter: ") + c.word);
    EXPECT_EQ(storage.writes, 0);
  }
}

// The layer itself: photometric codes, sides, strides and tiles.
TEST(JpxOptions, EncodeRefusesLayersWithoutMeaning) {
  const Image source = iw44test::photoLike(8, 8, 1);
  // The layer is 8 x 8 RGB, where a row takes 24 bytes; the stride of 23 in the last case is one
  // byte short.
  const jpxtest::Layer layer = jpxtest::layerOf(source);
  const struct {
    const char* name;
    int photometric, width, height, stride;
  } cases[] = {
      {"photometric -1", -1, 8, 8, layer.stride}, {"photometric 4", 4, 8, 8, layer.stride},
      {"width 0", 0, 0, 8, layer.stride},         {"height 0", 0, 8, 0, layer.stride},
      {"width -3", 0, -3, 8, layer.stride},       {"stride shorter than a row", 0, 8, 8, 23},
  };
  // Photometric codes run from 0 to 3, so -1 and 4 fall outside the range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvTest::FailingStorage storage;
    orv_test::expectError(
        [&] { JPXEncoder::encode(&storage, layer.pixels(), c.stride, c.photometric, c.width, c.height, Params()); },
        Orvane::errInvalidParam);
    EXPECT_EQ(storage.writes, 0);
  }
  // A grey layer of 65536 x 1 cut into tiles of 1 column: one tile too many.
  const jpxtest::Bytes wide(65536, 128);
  OrvTest::FailingStorage storage;
  // 65536 columns cut into tiles 1 column wide give 65536 tiles.
  orv_test::expectError([&] { JPXEncoder::encode(&storage, wide.data(), 65536, 2, 65536, 1, Params(str("tilewidth=1"))); },
                        Orvane::errInvalidParam, "Invalid parameter: tilewidth=1");
  // A 256 x 256 grey layer with 1 x 1 tiles also gives 65536 tiles, and the message still names
  // tilewidth.
  orv_test::expectError([&] { JPXEncoder::encode(&storage, wide.data(), 256, 2, 256, 256, Params(str("tilewidth=1 tileheight=1"))); },
                        Orvane::errInvalidParam, "Invalid parameter: tilewidth=1");
  // The same storage served both calls, so zero writes covers both refusals.
  EXPECT_EQ(storage.writes, 0);
}

// A storage that refuses writes fails the encode with its message and the option text.
TEST(JpxOptions, StorageFailureNamesTheCauseAndTheOptions) {
  const Image source = iw44test::photoLike(8, 8, 1);
  const jpxtest::Layer layer = jpxtest::layerOf(source);
  OrvTest::FailingStorage storage;
  try {
    // The option text is valid, so encode gets as far as writing, and there the storage fails.
    JPXEncoder::encode(&storage, layer.pixels(), layer.stride, 0, 8, 8, Params(str("sop nomct")));
    ADD_FAILURE() << "nothing thrown";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed) << e.what();
    const std::string message = e.what();
    // The message carries the storage's own error, then the options in the writer's order (nomct
    // before sop), whatever order they were given in.
    EXPECT_NE(message.find("Error 17: disk full: nomct sop\n"), std::string::npos) << message;
  }
  // At least one write was attempted, so the failure came from the storage and not from a
  // parameter check.
  EXPECT_GT(storage.writes, 0);
}

}  // namespace
