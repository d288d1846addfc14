// Map areas: reading a "maparea" list into an area with its options.
#include "annotation/djv_maparea.h"

#include <algorithm>

#include "chunkmanager/canonical_names.h"
#include "chunkmanager/page_info.h"

using Orvane::AutoPtr;
using Orvane::Point;
using Orvane::Rect;
using Orvane::String;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::MapLine;
using Orvane::DjVu::MapOval;
using Orvane::DjVu::MapPoly;
using Orvane::DjVu::MapRect;
using Orvane::DjVu::MapText;
using Orvane::DjVu::PageInfo;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

// The numbers of map-area text are read as C's atoi reads them (leading white space, an optional
// sign, decimal digits), but in 64 bits and saturating, so that a hostile value is seen as too
// large rather than wrapped.
int64_t readNumber(const Element* item) {
  const String text = item->toString();
  const char* p = text.getBuffer();
  const char* end = p + text.getLength();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Far beyond every 32-bit value, and far from overflowing 64 bits in the sums below.
  constexpr int64_t kSaturated = int64_t(1) << 40;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), kSaturated);
  return negative ? -value : value;
}

bool fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A rectangle whose corners, sides and far edges are all 32-bit values.
bool rectFits(int64_t x, int64_t y, int64_t w, int64_t h) {
  return fits(x) && fits(y) && fits(w) && fits(h) && fits(x + w) && fits(y + h);
}

// Whether the points and the sides of their bounding box are all 32-bit values.
bool pointsFit(const int64_t* xy, size_t count) {
  if (count == 0) return true;
  int64_t left = xy[0], right = xy[0], top = xy[1], bottom = xy[1];
  for (size_t i = 0; i < count; ++i) {
    const int64_t x = xy[2 * i], y = xy[2 * i + 1];
    if (!fits(x) || !fits(y)) return false;
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return fits(right - left) && fits(bottom - top);
}

Rect toRect(int64_t x, int64_t y, int64_t w, int64_t h) {
  Rect r;
  r.x = int32_t(x), r.y = int32_t(y), r.width = int32_t(w), r.height = int32_t(h);
  return r;
}

Point toPoint(int64_t x, int64_t y) {
  Point p;
  p.x = int32_t(x), p.y = int32_t(y);
  return p;
}

// The area a shape list describes on a page of height `s` (as seen in the area's rotation), or
// null when it describes none.
AutoPtr<MapArea> readShape(const ElementItems& shape, int64_t s) {
  const uint32_t n = shape.getSize();
  const String name = shape[0]->toString();
  const bool rect = isAnnoWord(name, "rect"), oval = isAnnoWord(name, "oval"), text = isAnnoWord(name, "text");
  if ((rect || oval || text) && n == 5) {
    const int64_t x = readNumber(shape[1].get()), w = readNumber(shape[3].get()), h = readNumber(shape[4].get());
    const int64_t y = s - h - readNumber(shape[2].get());
    if (!rectFits(x, y, w, h)) return AutoPtr<MapArea>();
    if (rect) {
      AutoPtr<MapRect> area = MapRect::create();
      area->rect = toRect(x, y, w, h);
      return AutoPtr<MapArea>(area.get());
    }
    if (oval) {
      AutoPtr<MapOval> area = MapOval::create();
      area->rect = toRect(x, y, w, h);
      return AutoPtr<MapArea>(area.get());
    }
    AutoPtr<MapText> area = MapText::create();
    area->rect = toRect(x, y, w, h);
    return AutoPtr<MapArea>(area.get());
  }
  if (isAnnoWord(name, "line") && n == 5) {
    const int64_t xy[4] = {readNumber(shape[1].get()), s - 1 - readNumber(shape[2].get()), readNumber(shape[3].get()),
                           s - 1 - readNumber(shape[4].get())};
    if (!pointsFit(xy, 2)) return AutoPtr<MapArea>();
    AutoPtr<MapLine> area = MapLine::create();
    area->first = toPoint(xy[0], xy[1]);
    area->second = toPoint(xy[2], xy[3]);
    return AutoPtr<MapArea>(area.get());
  }
  if (isAnnoWord(name, "poly") && n % 2 == 1) {
    const uint32_t count = (n - 1) / 2;
    Orvane::SimpleArray<int64_t> xy(2 * count);
    for (uint32_t i = 0; i < count; ++i) {
      xy[2 * i] = readNumber(shape[2 * i + 1].get());
      xy[2 * i + 1] = s - 1 - readNumber(shape[2 * i + 2].get());
    }
    if (!pointsFit(xy.getBuffer(), count)) return AutoPtr<MapArea>();
    AutoPtr<MapPoly> area = MapPoly::create();
    area->points.setSize(0, count);
    for (uint32_t i = 0; i < count; ++i) area->points.add(toPoint(xy[2 * i], xy[2 * i + 1]));
    return AutoPtr<MapArea>(area.get());
  }
  return AutoPtr<MapArea>();
}

// Shadow options in the order of their border types, from MapArea::kShadowIn on.
constexpr const char* kShadows[] = {"shadow_in", "shadow_out", "shadow_ein", "shadow_eout"};

// Applies one option list to the area; options that match no row are ignored.
void readOption(MapArea* area, const ElementItems& option) {
  const uint32_t n = option.getSize();
  if (n == 0) return;
  const String keyword = option[0]->toString();
  const int32_t type = area->getType();
  const bool line = type == MapArea::kLine;
  auto is = [&](const char* word, uint32_t count) { return n == count && isAnnoWord(keyword, word); };
  if (!line && is("none", 1)) {
    area->borderType = MapArea::kBorderNone;
  } else if (!line && is("xor", 1)) {
    area->borderType = MapArea::kBorderXor;
  } else if (!line && is("border", 2)) {
    area->borderType = MapArea::kBorderColor;
    area->borderColor = convertColor(option[1]->toString());
  } else if (!line && is("border_avis", 1)) {
    area->alwaysVisible = true;
  } else if (type == MapArea::kRect && (n == 1 || n == 2)) {
    auto* rect = static_cast<MapRect*>(area);
    for (int32_t i = 0; i < 4; ++i) {
      if (!isAnnoWord(keyword, kShadows[i])) continue;
      // The thickness may be left out; it is then 1.
      const int64_t width = n == 2 ? readNumber(option[1].get()) : 1;
      if (!fits(width)) return;
      rect->borderType = MapArea::kShadowIn + i;
      rect->borderWidth = int32_t(width);
      return;
    }
    if (is("hilite", 2)) {
      rect->highlightColor = convertColor(option[1]->toString());
      rect->opacity = 50;
    } else if (is("opacity", 2)) {
      const int64_t opacity = readNumber(option[1].get());
      if (fits(opacity)) rect->opacity = int32_t(opacity);
    }
  } else if (line) {
    auto* l = static_cast<MapLine*>(area);
    if (is("arrow", 1)) {
      l->arrow = true;
    } else if (is("width", 2)) {
      const int64_t width = readNumber(option[1].get());
      if (fits(width)) l->borderWidth = int32_t(width);
    } else if (is("lineclr", 2)) {
      l->borderColor = convertColor(option[1]->toString());
    }
  } else if (type == MapArea::kText) {
    auto* text = static_cast<MapText*>(area);
    if (is("backclr", 2)) {
      text->backgroundColor = convertColor(option[1]->toString());
    } else if (is("textclr", 2)) {
      text->textColor = convertColor(option[1]->toString());
    } else if (is("pushpin", 1)) {
      text->pushpin = true;
    }
  }
}

}  // namespace

void parseMapArea(Orvane::DjVu::MapAreaArray& areas, const ElementArray* list, const PageInfo& info,
                  int32_t rotation) {
  const ElementItems& items = list->getItems();
  // Lists that describe no area are skipped: fewer than 4 items, a shape that is no list or has
  // fewer than 5 items, an unknown shape or a wrong count, coordinates beyond 32 bits.
  if (items.getSize() < 4) return;
  const auto* shape = dynamic_cast<const ElementArray*>(items[3].get());
  if (!shape || shape->getItems().getSize() < 5) return;
  const int64_t side = rotation & 1 ? info.width : info.height;
  AutoPtr<MapArea> area = readShape(shape->getItems(), side);
  if (!area) return;

  const Element* link = items[1].get();
  if (const auto* url = dynamic_cast<const ElementArray*>(link)) {
    // (url "link" "target")
    if (url->getItems().getSize() == 3) {
      area->url = url->getItems()[1]->toString();
      area->target = url->getItems()[2]->toString();
    }
  } else {
    area->url = link->toString();
  }
  area->url = shortenFileLink(area->url);
  area->comment = items[2]->toString();

  for (uint32_t i = 4; i < items.getSize(); ++i) {
    if (const auto* option = dynamic_cast<const ElementArray*>(items[i].get())) readOption(area.get(), option->getItems());
  }
  areas.add(area);
}

}  // namespace _Orv_Internal_NS_
