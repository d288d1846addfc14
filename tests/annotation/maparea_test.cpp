// Map areas: reading every shape and option from "maparea" text, writing it back, turning with the
// page, the border errors, bounding boxes and the hit tests of every shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
#include "annotation/djv_maparea.h"
#include "annotation_test_util.h"
#include "djvu_test_util.h"

using Orvane::AutoPtr;
using Orvane::Point;
using Orvane::Rect;
using Orvane::DjVu::Annotation;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::MapLine;
using Orvane::DjVu::MapOval;
using Orvane::DjVu::MapPoly;
using Orvane::DjVu::MapRect;
using Orvane::DjVu::MapText;
using Orvane::DjVu::PageInfo;
using orv_test::bytes;

namespace {

// The default version is kept, so callers vary only the size and the orientation flags.
PageInfo page(uint32_t width = 100, uint32_t height = 200, uint32_t flags = 1) {
  return orv_test::pageInfo(width, height, flags);
}

// The areas read from `text` for a 100x200 page.
AutoPtr<Annotation> read(const std::string& text, const PageInfo& info = page()) {
  return orv_test::annotationOf(text, info);
}

// Writes a rectangle as "x,y wxh", for example {10, 140, 30, 40} as "10,140 30x40".
std::string rectOf(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Lines and polygons are shown by their points and any other shape by its bounding box, so each
// expected string names the coordinates as held in memory.
std::string pointsOf(const MapArea* area) {
  std::string out;
  // The separator goes only before the second and later points.
  auto add = [&](const Point& p) { out += (out.empty() ? "" : " ") + std::to_string(p.x) + "," + std::to_string(p.y); };
  if (const auto* line = dynamic_cast<const MapLine*>(area)) {
    add(line->first);
    add(line->second);
  } else if (const auto* poly = dynamic_cast<const MapPoly*>(area)) {
    for (const Point& p : poly->points) add(p);
  } else {
    out = rectOf(area->getBoundingBox());
  }
  return out;
}

TEST(MapArea, ReadsEveryShapeAndWritesItBack) {
  struct Case {
    const char* what;
    std::string text;
    int32_t type;
    std::string memory;   // coordinates with the origin at the top left
    std::string written;  // the expression written back
  };
  const std::vector<Case> cases = {
      {"a rectangle gets its default border", "(maparea \"#p2\" \"c\" (rect 10 20 30 40))", MapArea::kRect,
       "10,140 30x40", "(maparea \"#p2\" \"c\" (rect 10 20 30 40) (none))"},
      {"a line is black", "(maparea \"\" \"\" (line 0 0 10 10))", MapArea::kLine, "0,199 10,189",
       "(maparea \"\" \"\" (line 0 0 10 10) (lineclr #000000))"},
      {"a polygon of two points", "(maparea \"\" \"\" (poly 1 2 3 4))", MapArea::kPoly, "1,197 3,195",
       "(maparea \"\" \"\" (poly 1 2 3 4) (none))"},
      {"an oval", "(maparea \"u\" \"\" (oval 5 6 20 10) (xor) (border_avis))", MapArea::kOval, "5,184 20x10",
       "(maparea \"u\" \"\" (oval 5 6 20 10) (xor) (border_avis))"},
      {"a text box is black on no colour", "(maparea \"\" \"\" (text 50 60 20 10))", MapArea::kText, "50,130 20x10",
       "(maparea \"\" \"\" (text 50 60 20 10) (none) (textclr #000000))"},
      {"a target and an escaped comment", "(maparea (url \"http://x/\" \"_blank\") \"say \\\"hi\\\"\" (rect 0 0 1 1))",
       MapArea::kRect, "0,199 1x1", "(maparea (url \"http://x/\" \"_blank\") \"say \\\"hi\\\"\" (rect 0 0 1 1) (none))"},
      {"a #file:// link keeps its last name", "(maparea \"#file://C:/docs/sub/dict0001.iff\" \"\" (rect 0 0 1 1))",
       MapArea::kRect, "0,199 1x1", "(maparea \"#dict0001.iff\" \"\" (rect 0 0 1 1) (none))"},
      {"bare tokens and numbers as atoi reads them", "(maparea url tip (rect \" 7\" +8 9x 10) (xor))", MapArea::kRect,
       "7,182 9x10", "(maparea \"url\" \"tip\" (rect 7 8 9 10) (xor))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<Annotation> a = read(c.text);
    // ASSERT stops this case when the count is not one, so the index below is never read past the
    // end.
    ASSERT_EQ(a->mapAreas.getSize(), 1u);
    const MapArea* area = a->mapAreas[0].get();
    EXPECT_EQ(area->getType(), c.type);
    EXPECT_EQ(pointsOf(area), c.memory);
    EXPECT_EQ(bytes(area->getANTString(page(), 0)), c.written);
    // What was written reads back to the same area.
    AutoPtr<Annotation> back = read(c.written);
    ASSERT_EQ(back->mapAreas.getSize(), 1u);
    EXPECT_EQ(bytes(back->mapAreas[0]->getANTString(page(), 0)), c.written);
  }
}

// The reader drops each of these lists without failing the annotation, leaving it with no areas.
TEST(MapArea, SkipsListsThatDescribeNoArea) {
  const std::vector<std::string> texts = {
      "(maparea \"u\" \"c\")",                              // fewer than 4 items
      "(maparea \"u\" \"c\" rect)",                         // the shape is no list
      "(maparea \"u\" \"c\" (rect 1 2 3))",                 // fewer than 5 shape items
      "(maparea \"u\" \"c\" (rect 1 2 3 4 5))",             // a rectangle of 6 items
      "(maparea \"u\" \"c\" (poly 1 2 3 4 5))",             // a polygon of an even item count
      "(maparea \"u\" \"c\" (circle 1 2 3 4))",             // no such shape
      "(maparea \"u\" \"c\" (line 1 2 3 4 5 6))",           // a line of 7 items
      "(maparea \"u\" \"c\" (rect 0 99999999999 1 1))",     // beyond 32 bits
      "(maparea \"u\" \"c\" (line -2147483648 0 2147483647 0))",  // its box is wider than 32 bits
  };
  // The last text fails on its box, not its coordinates: each coordinate fits an int32, but the
  // width INT32_MAX - INT32_MIN is 2^32 - 1.
  for (const std::string& text : texts) EXPECT_EQ(read(text)->mapAreas.getSize(), 0u) << text;
}

TEST(MapArea, ReadsOptionsInOrderForTheirShapesOnly) {
  struct Case {
    const char* what;
    std::string shapeAndOptions;
    std::string written;  // what follows the shape's coordinates
  };
  // Options are applied in reading order, so a later one can undo an earlier one. A hilite read
  // after an opacity sets the opacity to 50, which is not written back, while an opacity read
  // after a hilite is kept. Options foreign to the shape, such as shadows on an oval or border
  // options on a line, are dropped silently.
  const std::vector<Case> cases = {
      {"hilite after opacity sets opacity 50", "(rect 1 2 3 4) (opacity 30) (hilite #FF0000)", " (none) (hilite #FF0000))"},
      {"opacity after hilite stays", "(rect 1 2 3 4) (hilite #FF0000) (opacity 30)",
       " (none) (hilite #FF0000) (opacity 30))"},
      {"an opacity without highlight is not written", "(rect 1 2 3 4) (opacity 30)", " (none))"},
      {"a negative opacity is written signed", "(rect 1 2 3 4) (hilite #FF0000) (opacity -5)",
       " (none) (hilite #FF0000) (opacity -5))"},
      {"a shadow without thickness is 1 thick", "(rect 1 2 3 4) (shadow_in)", " (shadow_in 1))"},
      {"every shadow and its thickness", "(rect 1 2 3 4) (shadow_eout 4) (border_avis)", " (shadow_eout 4) (border_avis))"},
      {"a shadow on an oval is ignored", "(oval 1 2 3 4) (shadow_out 2)", " (none))"},
      {"a coloured border", "(poly 1 2 3 4 5 6) (border #00ff00)", " (border #00FF00))"},
      {"a text box reads border_avis but does not write it", "(text 1 2 3 4) (border_avis) (pushpin) (backclr #010203)",
       " (none) (backclr #010203) (textclr #000000) (pushpin))"},
      {"line options, and border options on a line are ignored", "(line 1 2 3 4) (xor) (arrow) (width 5) (lineclr #ABCDEF)",
       " (arrow) (width 5) (lineclr #ABCDEF))"},
      {"a line of width 1 writes no width", "(line 1 2 3 4) (width 1)", " (lineclr #000000))"},
      {"options with another item count and non-lists are ignored", "(rect 1 2 3 4) xor (xor 1) (hilite) (none)",
       " (none))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<Annotation> a = read("(maparea \"\" \"\" " + c.shapeAndOptions + ")");
    ASSERT_EQ(a->mapAreas.getSize(), 1u);
    const std::string text = bytes(a->mapAreas[0]->getANTString(page(), 0));
    // The url and the comment are both empty here, so the first ')' closes the shape list. What
    // follows is exactly the written options plus the closing parenthesis of the maparea.
    const size_t shapeEnd = text.find(')');
    EXPECT_EQ(text.substr(shapeEnd + 1), c.written) << text;
  }
  // A colour that is no #RRGGBB fails the whole annotation.
  orv_test::expectError([] { read("(maparea \"\" \"\" (rect 1 2 3 4) (hilite red))"); }, Orvane::errDataBroken,
                        "Invalid Color \"red\"!");
}

TEST(MapArea, TextIsTurnedToThePageAndFlippedWithItsHeight) {
  // The rectangle is held as 10,140 30x40, and a quarter turn of the 100x200 page moves it to
  // 140,60 40x30. Written in the turned 200x100 page, its y from the bottom is 100 - 60 - 30 = 10,
  // which gives rect 140 10 40 30.
  AutoPtr<Annotation> a = read("(maparea \"#p2\" \"c\" (rect 10 20 30 40))");
  // The same rectangle written for the page turned a quarter (flags 6) while the area is upright.
  EXPECT_EQ(bytes(a->mapAreas[0]->getANTString(page(100, 200, 6), 0)), "(maparea \"#p2\" \"c\" (rect 140 10 40 30) (none))");
  // Read on a turned page, the text is in the turned page's frame and writes back unchanged.
  AutoPtr<Annotation> turned = read("(maparea \"\" \"\" (poly 140 10 150 20 199 99))", page(100, 200, 6));
  // Read on the turned page, the points stay in that page's 200x100 frame and only y is flipped
  // with its height as 99 - y, so 10, 20 and 99 become 89, 79 and 0.
  ASSERT_EQ(turned->mapAreas.getSize(), 1u);
  EXPECT_EQ(pointsOf(turned->mapAreas[0].get()), "140,89 150,79 199,0");
  EXPECT_EQ(bytes(turned->mapAreas[0]->getANTString(page(100, 200, 6), 1)), "(maparea \"\" \"\" (poly 140 10 150 20 199 99) (none))");
  // With 1 as the second argument the text above comes back exactly as read; a second argument of
  // 4 is rejected with errInvalidParam.
  orv_test::expectError([&] { a->mapAreas[0]->getANTString(page(), 4); }, Orvane::errInvalidParam);
}

// Each shape is turned one quarter at a time, from r to r + 1 modulo 4. After the fourth step it
// must equal its starting points, while the first step must change them. This is checked for a
// rectangle, a line and a polygon.
TEST(MapArea, TurningFourQuartersGivesTheAreaBack) {
  AutoPtr<Annotation> a = read(
      "(maparea \"\" \"\" (rect 10 20 30 40)) (maparea \"\" \"\" (line 0 0 99 199)) (maparea \"\" \"\" (poly 1 2 3 4 5 9))");
  const PageInfo info = page();
  for (const AutoPtr<MapArea>& area : a->mapAreas) {
    const std::string before = pointsOf(area.get());
    std::vector<std::string> seen;
    for (int32_t r = 0; r < 4; ++r) {
      _Orv_Internal_NS_::turnMapArea(area.get(), info, r, (r + 1) % 4, true);
      seen.push_back(pointsOf(area.get()));
    }
    EXPECT_EQ(seen.back(), before);
    EXPECT_NE(seen[0], before);
  }
  // One quarter of the 100x200 page: (x, y) becomes (y, 99 - x); a rectangle (y, 100 - x - w, h, w).
  EXPECT_EQ(pointsOf(a->mapAreas[0].get()), "10,140 30x40");
  // From the upright state, rect 10,140 30x40 maps to (140, 100 - 10 - 30, 40, 30), that is 140,60
  // 40x30.
  _Orv_Internal_NS_::turnMapArea(a->mapAreas[0].get(), info, 0, 1, true);
  EXPECT_EQ(pointsOf(a->mapAreas[0].get()), "140,60 40x30");
  // The line is held as 0,199 and 99,0 (y flipped as 199 - y), and (x, y) -> (y, 99 - x) turns
  // these into 199,99 and 0,0.
  _Orv_Internal_NS_::turnMapArea(a->mapAreas[1].get(), info, 0, 1, true);
  EXPECT_EQ(pointsOf(a->mapAreas[1].get()), "199,99 0,0");
}

// Border types are checked only when written. A colour border with no colour set fails with
// errInvalidParam, and once borderColor is set it is written as six upper-case hex digits. Unknown
// values such as 7 and -1 fail as broken data.
TEST(MapArea, BorderTypesThatCannotBeWrittenFail) {
  AutoPtr<MapRect> rect = MapRect::create();
  rect->borderType = MapArea::kBorderColor;
  orv_test::expectError([&] { rect->getANTString(page(), 0); }, Orvane::errInvalidParam, "lineColor is not specified!");
  rect->borderColor = 0x123456;
  EXPECT_EQ(bytes(Orvane::getBorderType(rect.get())), " (border #123456)");
  for (int32_t bad : {7, -1}) {
    rect->borderType = bad;
    orv_test::expectError([&] { rect->getANTString(page(), 0); }, Orvane::errDataBroken, "Unknown borderType!");
  }
  // A shadow border can be set on an oval directly, but writing it fails.
  AutoPtr<MapOval> oval = MapOval::create();
  oval->borderType = MapArea::kShadowIn;
  orv_test::expectError([&] { oval->getANTString(page(), 0); }, Orvane::errDataBroken,
                        "shadow_* type only accepted by rect!");
  // A polygon with no points cannot be written.
  AutoPtr<MapPoly> poly = MapPoly::create();
  orv_test::expectError([&] { poly->getANTString(page(), 0); }, Orvane::errInvalidParam, "No points in poly!");
}

TEST(MapArea, BoundingBoxesAndHitTestsOfEveryShape) {
  AutoPtr<MapRect> rect = MapRect::create();
  rect->rect = {10, 20, 30, 40};
  // The corner 19,9 of the oval's box lies outside, since (9/10)^2 + (4/5)^2 = 1.45 > 1, while
  // 20,5 at the end of the long axis lies on it.
  AutoPtr<MapOval> oval = MapOval::create();
  oval->rect = {0, 0, 20, 10};  // centre (10, 5), radii 10 and 5
  AutoPtr<MapText> text = MapText::create();
  text->rect = {10, 20, 30, 40};
  // A U shape: the notch (4..6, 4..10) is outside.
  AutoPtr<MapPoly> u = MapPoly::create();
  for (Point p : {Point{0, 0}, Point{10, 0}, Point{10, 10}, Point{6, 10}, Point{6, 4}, Point{4, 4}, Point{4, 10},
                  Point{0, 10}}) {
    u->points.add(p);
  }
  AutoPtr<MapPoly> empty = MapPoly::create();
  AutoPtr<MapLine> line = MapLine::create();
  line->first = {0, 0};
  line->second = {10, 10};

  // isPointOnLine gives 0 when no edge is within tolerance, and an edge number otherwise. For
  // rectangles and text boxes the cases show 1 left, 2 top, 3 right, 4 bottom; for an oval or a
  // line the hit gives 1.
  struct Case {
    const char* what;
    const MapArea* area;
    Point point;
    int32_t tolerance;
    bool inside;
    int32_t onLine;
  };
  // The rectangle spans x 10 to 40 and y 20 to 60 with the far ends excluded, so 40,60 is outside.
  // A point outside can still be on an edge within tolerance, as 8,18 is for the top. A line
  // counts 5,6 as inside although it lies one unit off, but 12,12 past its end is not inside.
  const std::vector<Case> cases = {
      {"rectangle top edge", rect.get(), {15, 21}, 2, true, 2},
      {"rectangle bottom edge", rect.get(), {15, 59}, 2, true, 4},
      {"rectangle left edge", rect.get(), {11, 30}, 2, true, 1},
      {"rectangle right edge", rect.get(), {39, 30}, 2, true, 3},
      {"rectangle middle", rect.get(), {25, 40}, 2, true, 0},
      {"rectangle is half-open", rect.get(), {40, 60}, 0, false, 0},
      {"rectangle corner outside within tolerance", rect.get(), {8, 18}, 2, false, 2},
      {"text box as a rectangle", text.get(), {39, 30}, 2, true, 3},
      {"oval centre", oval.get(), {10, 5}, 1, true, 0},
      {"oval end of its long axis", oval.get(), {20, 5}, 1, true, 1},
      {"oval corner of its box", oval.get(), {19, 9}, 1, false, 0},
      {"polygon body", u.get(), {2, 8}, 0, true, 0},
      {"polygon notch", u.get(), {5, 8}, 0, false, 0},
      {"polygon first edge", u.get(), {5, 0}, 0, true, 1},
      {"polygon notch bottom edge", u.get(), {5, 4}, 0, false, 5},
      {"polygon closing edge within tolerance", u.get(), {-1, 5}, 1, false, 8},
      {"polygon beyond tolerance", u.get(), {-2, 5}, 1, false, 0},
      {"polygon without points", empty.get(), {0, 0}, 5, false, 0},
      {"line middle", line.get(), {5, 5}, 0, true, 1},
      {"line near its middle", line.get(), {5, 6}, 1, true, 1},
      {"line beyond its end", line.get(), {12, 12}, 2, false, 0},
      {"line end within tolerance", line.get(), {11, 11}, 2, false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.area->isPointInsideArea(c.point), c.inside) << c.what;
    EXPECT_EQ(c.area->isPointOnLine(c.point, c.tolerance), c.onLine) << c.what;
  }
  // Boxes span the smallest to the largest coordinates. The U gives 0,0 10x10, an empty polygon
  // 0,0 0x0, and a line from 30,-5 to 10,10 gives x 10, y -5, width 20 and height 15.
  EXPECT_EQ(rectOf(u->getBoundingBox()), "0,0 10x10");
  EXPECT_EQ(rectOf(empty->getBoundingBox()), "0,0 0x0");
  line->first = {30, -5};
  EXPECT_EQ(rectOf(line->getBoundingBox()), "10,-5 20x15");
  // Across the whole int32 range the width is 2^32 - 1, so getBoundingBox fails, yet
  // isPointInsideArea on the same line still answers false without throwing.
  line->first = {INT32_MIN, 0};
  line->second = {INT32_MAX, 0};
  orv_test::expectError([&] { line->getBoundingBox(); }, Orvane::errInvalidParam);
  EXPECT_FALSE(line->isPointInsideArea({0, 5}));
}

// Each shape carries options of its own kind, so equal written text for every clone shows that
// those fields were copied too. The distinct pointer shows that the clone is a new object.
TEST(MapArea, CloneCopiesEveryField) {
  const std::string text =
      "(maparea (url \"#a\" \"_top\") \"c\" (rect 1 2 3 4) (shadow_out 7) (border_avis) (hilite #010203) (opacity 9))"
      "(maparea \"u\" \"\" (poly 1 2 3 4 5 6) (border #00FF00))"
      "(maparea \"u\" \"\" (line 1 2 3 4) (arrow) (width 3) (lineclr #FF00FF))"
      "(maparea \"u\" \"\" (text 1 2 3 4) (pushpin) (backclr #FFFFFF) (textclr #00FFFF))"
      "(maparea \"u\" \"\" (oval 1 2 3 4) (xor))";
  AutoPtr<Annotation> a = read(text);
  ASSERT_EQ(a->mapAreas.getSize(), 5u);
  for (const AutoPtr<MapArea>& area : a->mapAreas) {
    AutoPtr<MapArea> copy = area->clone();
    EXPECT_NE(copy.get(), area.get());
    EXPECT_EQ(bytes(copy->getANTString(page(), 0)), bytes(area->getANTString(page(), 0)));
  }
}

}  // namespace
