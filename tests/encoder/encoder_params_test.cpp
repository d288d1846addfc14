// The page parameter records: defaults, equality over every field, and copies that own their chunk plans.
#include <gtest/gtest.h>

#include <functional>

#include "encoder/djv_encoder.h"
#include "profile/djv_profile.h"

using Orvane::DjVu::DjVuEncoder;
namespace IW44 = Orvane::DjVu::IW44;
using Orvane::DjVu::Profile;

// A default Settings must hold a record equal to a default Params, so a changed default in the
// record shows up twice: once in the field checks below and once in the comparison at the end.
TEST(EncoderParams, StandardDefaults) {
  const DjVuEncoder::Params p;
  EXPECT_EQ(p.encodeMode, 4);
  EXPECT_FALSE(p.blackCompensation);
  EXPECT_EQ(p.upsample, 1u);
  EXPECT_EQ(p.fgSubsample, 12u);
  EXPECT_EQ(p.bgSubsample, 3u);
  EXPECT_EQ(p.fgParams.intent, IW44::kIntentFG44);
  EXPECT_EQ(p.bgParams.intent, IW44::kIntentBG44);
  // Both IW44 layers share quality 75, normal chroma, automatic chroma delay, an empty chunk plan
  // and no slice callback; only their intent differs, and that is checked just above.
  for (const IW44::IW44Encoder::Params* layer : {&p.fgParams, &p.bgParams}) {
    EXPECT_EQ(layer->quality, 75u);
    EXPECT_EQ(layer->cbcrMode, IW44::kCbCrNormal);
    EXPECT_EQ(layer->cbcrDelay, IW44::kCbCrDelayAuto);
    EXPECT_EQ(layer->chunks.getSize(), 0u);
    EXPECT_EQ(layer->sliceCallback, nullptr);
  }
  // The nested segmenter and JB2 records are compared with fresh defaults through their own
  // equality, so these lines do not depend on the fields those records have.
  EXPECT_EQ(p.segmenterParams, Orvane::DjVu::Seg::SegmenterParams());
  EXPECT_EQ(p.jb2Params, Orvane::DjVu::JB2::JB2Encoder::Params());
  EXPECT_TRUE(p.fgJpxParams.isEmpty());
  EXPECT_TRUE(p.jpxParams.isEmpty());
  EXPECT_EQ(p.gamma, 22u);
  EXPECT_EQ(p.flags, 0u);

  const Profile::Settings s;
  EXPECT_EQ(s.useDictionary, 1);
  EXPECT_EQ(s.pagesPerDictionary, 20u);
  // The comparison uses the same Params operator== that EveryFieldTakesPartInEquality checks field
  // by field.
  EXPECT_EQ(s.params, p);
}

TEST(EncoderParams, ConstructorArgumentsLandInTheirFields) {
  // The arguments are encode mode, foreground subsample, foreground quality, background subsample,
  // background quality and upsample, as the checks show. The six values are all different, so two
  // swapped arguments would fail a check.
  const DjVuEncoder::Params p(3, 5, 60, 7, 40, 2);
  EXPECT_EQ(p.encodeMode, 3);
  EXPECT_EQ(p.fgSubsample, 5u);
  EXPECT_EQ(p.fgParams.quality, 60u);
  EXPECT_EQ(p.bgSubsample, 7u);
  EXPECT_EQ(p.bgParams.quality, 40u);
  EXPECT_EQ(p.upsample, 2u);
  // Settings takes useDictionary and pagesPerDictionary first, then the same six values as Params;
  // s.params equal to p shows they are passed on in the same order.
  const Profile::Settings s(0, 0, 3, 5, 60, 7, 40, 2);
  EXPECT_EQ(s.useDictionary, 0);
  EXPECT_EQ(s.pagesPerDictionary, 0u);
  EXPECT_EQ(s.params, p);
}

// Each row changes one field of a default record; the result must differ from the default.
TEST(EncoderParams, EveryFieldTakesPartInEquality) {
  // Each row is a label for the failure message and a change applied to a fresh default record.
  const struct {
    const char* what;
    std::function<void(DjVuEncoder::Params&)> change;
  } cases[] = {
      {"encode mode", [](DjVuEncoder::Params& p) { p.encodeMode = 0; }},
      {"black compensation", [](DjVuEncoder::Params& p) { p.blackCompensation = true; }},
      {"upsample", [](DjVuEncoder::Params& p) { p.upsample = 2; }},
      {"fg subsample", [](DjVuEncoder::Params& p) { p.fgSubsample = 6; }},
      {"bg subsample", [](DjVuEncoder::Params& p) { p.bgSubsample = 4; }},
      {"fg quality", [](DjVuEncoder::Params& p) { p.fgParams.quality = 50; }},
      {"bg chroma delay", [](DjVuEncoder::Params& p) { p.bgParams.cbcrDelay = 10; }},
      {"bg chunk plan", [](DjVuEncoder::Params& p) { p.bgParams.chunks.add({74, 0}); }},
      {"segmenter block size", [](DjVuEncoder::Params& p) { p.segmenterParams.blockSize = 32; }},
      {"segmenter edge detection", [](DjVuEncoder::Params& p) { p.segmenterParams.detectEdge = true; }},
      {"jb2 quality policy", [](DjVuEncoder::Params& p) { p.jb2Params.qualityPolicy = 0; }},
      {"jb2 shape sorting", [](DjVuEncoder::Params& p) { p.jb2Params.sortShapes = true; }},
      {"fg jpx text", [](DjVuEncoder::Params& p) { p.fgJpxParams = Orvane::String("-r 20"); }},
      {"jpx text a single blank", [](DjVuEncoder::Params& p) { p.jpxParams = Orvane::String(" "); }},
      {"gamma", [](DjVuEncoder::Params& p) { p.gamma = 10; }},
      {"flags", [](DjVuEncoder::Params& p) { p.flags = 1; }},
  };
  const DjVuEncoder::Params base;
  // A record must first equal its own copy; otherwise the inequalities below would prove nothing
  // about single fields.
  EXPECT_EQ(base, DjVuEncoder::Params(base));
  for (const auto& c : cases) {
    DjVuEncoder::Params changed;
    c.change(changed);
    // A field that operator== skips would leave its row equal to the default, and the message
    // names that row.
    EXPECT_NE(base, changed) << c.what;
    // The changed record must also equal its copy, so the copy constructor carries the changed
    // field too, such as the added chunk {74, 0} or the single-blank string.
    EXPECT_EQ(changed, DjVuEncoder::Params(changed)) << c.what;
  }
}

TEST(EncoderParams, SettingsCompareDictionaryChoiceAndParams) {
  const Profile::Settings base;
  Profile::Settings pages;
  // Each of the three records differs from the default in one place: pages per dictionary 21
  // instead of 20, no dictionary instead of 1, or one nested params field.
  pages.pagesPerDictionary = 21;
  Profile::Settings dict;
  dict.useDictionary = 0;
  Profile::Settings params;
  params.params.blackCompensation = true;
  EXPECT_EQ(base, Profile::Settings(base));
  EXPECT_NE(base, pages);
  EXPECT_NE(base, dict);
  EXPECT_NE(base, params);
}

TEST(EncoderParams, CopiesOwnTheirChunkPlans) {
  Profile::Settings source;
  // Three plan entries with slices 74, 10 and 4 give the source a non-empty buffer whose address
  // the copy can be compared against.
  for (uint32_t slices : {74u, 10u, 4u}) source.params.bgParams.chunks.add({slices, 0});
  source.params.fgJpxParams = Orvane::String("-r 30");

  // The target starts with no dictionary and 0 pages per group, so the equality after the
  // assignment shows that these fields are overwritten as well.
  Profile::Settings target(0, 0);
  target = source;
  EXPECT_EQ(target, source);
  ASSERT_EQ(target.params.bgParams.chunks.getSize(), 3u);
  // Different buffer addresses show that the assignment gave the target its own array of plan
  // entries.
  EXPECT_NE(target.params.bgParams.chunks.getBuffer(), source.params.bgParams.chunks.getBuffer());

  // Changing the source afterwards leaves the copy as it was.
  source.params.bgParams.chunks[0].slices = 1;
  // The source's first entry is changed and then its plan is freed. If the target shared that
  // storage, its first entry would read 1 or its buffer would be gone.
  source.params.bgParams.chunks.free();
  source.params.fgJpxParams = Orvane::String();
  EXPECT_EQ(target.params.bgParams.chunks[0].slices, 74u);
  EXPECT_EQ(target.params.bgParams.chunks[2].slices, 4u);
  EXPECT_TRUE(target.params.fgJpxParams == Orvane::String("-r 30"));

  // Copy construction must give the same independence as assignment: an equal record with its own
  // chunk buffer.
  const DjVuEncoder::Params constructed(target.params);
  EXPECT_EQ(constructed, target.params);
  EXPECT_NE(constructed.bgParams.chunks.getBuffer(), target.params.bgParams.chunks.getBuffer());
}
