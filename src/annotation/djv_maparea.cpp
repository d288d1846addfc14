// Map areas: copies, bounding boxes, hit tests and turning by page rotation.
#include "annotation/djv_maparea.h"

#include <algorithm>
#include <limits>

#include "chunkmanager/page_info.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::Point;
using Orvane::Rect;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::PageInfo;

namespace _Orv_Internal_NS_ {

namespace {

// Quarter turns of a rotation code; the codes are 0 to 3.
constexpr int32_t kRotations = 4;

// Half-open: `to` itself is outside, so a rectangle at x 0 with width 10 holds x 0 to 9 and not x
// 10.
bool inRange(int64_t v, int64_t from, int64_t to) { return from <= v && v < to; }

// The page's width and height as seen in `rotation`.
void sidesIn(const PageInfo& info, int32_t rotation, int64_t* width, int64_t* height) {
  // Odd rotations of 1 or 3 quarter turns swap the sides, so a page 100 wide and 200 high is seen
  // as 200 wide and 100 high.
  const bool odd = rotation & 1;
  *width = odd ? info.height : info.width;
  *height = odd ? info.width : info.height;
}

int32_t turnSteps(int32_t from, int32_t to) {
  if (from < 0 || from >= kRotations || to < 0 || to >= kRotations) {
    ORV_THROW("_Orv_Internal_NS_::turnMapArea", Orvane::errInvalidParam,
              Orvane::String::format("A rotation is 0 to 3, not %d or %d", from, to));
  }
  // Adding kRotations keeps the left side non-negative, because C++ % keeps a negative sign:
  // turning from 3 to 1 gives (1 - 3 + 4) % 4 = 2 steps.
  return (to - from + kRotations) % kRotations;
}

// (d / r)², with a zero radius giving 0 at the centre and infinity elsewhere.
double ratioSquared(double d, double r) {
  // A zero radius only comes from a zero width or height, and then only points exactly on the
  // centre line along that axis can pass the test.
  if (r == 0) return d == 0 ? 0 : std::numeric_limits<double>::infinity();
  const double q = d / r;
  return q * q;
}

// The ellipse test value of a point for the oval in `r`, its radii widened by `b` where that
// leaves them above 0.
double ovalValue(const Rect& r, const Point& p, double b) {
  const double halfWidth = r.width / 2.0;
  const double halfHeight = r.height / 2.0;
  // A negative `b` that would bring a radius to 0 or below leaves the radius as it is: a half
  // width of 2 with b = -3 stays 2, so the inner test of isPointOnLine still has an ellipse to
  // test against.
  const double rx = halfWidth + b > 0 ? halfWidth + b : halfWidth;
  const double ry = halfHeight + b > 0 ? halfHeight + b : halfHeight;
  // The centre is the corner plus the half sides: a rect at (0, 0) with width 20 has centre x 10
  // and rx 10, so a point at x 20 on the centre row gives exactly 1.
  return ratioSquared(p.x - (r.x + halfWidth), rx) + ratioSquared(p.y - (r.y + halfHeight), ry);
}

// Whether `p` lies within `tolerance` of the segment from `a` to `b`.
bool nearSegment(const Point& a, const Point& b, const Point& p, int32_t tolerance) {
  if (tolerance < 0) return false;
  using Wide = long double;
  // Differences of 32-bit values need 33 bits and their squares need about 66, so the arithmetic
  // is done in long double and not in int64_t.
  const Wide dx = Wide(b.x) - a.x, dy = Wide(b.y) - a.y;
  const Wide vx = Wide(p.x) - a.x, vy = Wide(p.y) - a.y;
  const Wide length2 = dx * dx + dy * dy;
  // `along` is the projection of p onto the segment, scaled by the segment's length; its sign and
  // its size against length2 choose the nearest point.
  const Wide along = vx * dx + vy * dy;
  Wide distance2;
  // When the projection falls before `a`, or the segment is a single point, `a` is the nearest
  // point.
  if (length2 == 0 || along <= 0) {
    distance2 = vx * vx + vy * vy;
  } else if (along >= length2) {
    const Wide wx = Wide(p.x) - b.x, wy = Wide(p.y) - b.y;
    distance2 = wx * wx + wy * wy;
  } else {
    // The cross product gives the perpendicular distance times the length: for a (0, 0), b (10, 0)
    // and p (5, 3), cross is -30 and distance2 is 900 / 100 = 9, which a tolerance of 3 accepts.
    const Wide cross = vx * dy - vy * dx;
    distance2 = cross * cross / length2;
  }
  // Squares are compared, so no square root is taken.
  return distance2 <= Wide(tolerance) * tolerance;
}

// The edge hit of a rectangle's outline: 2 top, 4 bottom, 1 left, 3 right, 0 none.
int32_t rectEdge(const Rect& r, const Point& p, int32_t t) {
  // Edges are held in 64 bits, so x + width and adding or taking away `t` cannot overflow.
  const int64_t x = r.x, y = r.y, right = x + r.width, bottom = y + r.height;
  // The top and bottom bands come first, so a corner wins as a horizontal edge: for r (0, 0, 10,
  // 10), t 2 and p (0, 0) the result is 2 and not 1.
  if (inRange(p.x, x - t, right + t)) {
    if (inRange(p.y, y - t, y + t)) return 2;
    if (inRange(p.y, bottom - t, bottom + t)) return 4;
  }
  if (inRange(p.y, y - t, bottom + t)) {
    if (inRange(p.x, x - t, x + t)) return 1;
    if (inRange(p.x, right - t, right + t)) return 3;
  }
  return 0;
}

bool insideRect(const Rect& r, const Point& p) {
  return inRange(p.x, r.x, int64_t(r.x) + r.width) && inRange(p.y, r.y, int64_t(r.y) + r.height);
}

// The smallest rectangle holding the points.
Rect boxOf(const Point* points, uint32_t count) {
  // A polygon without points gets the zero rectangle.
  if (count == 0) return Rect();
  int64_t left = points[0].x, top = points[0].y, right = left, bottom = top;
  for (uint32_t i = 1; i < count; ++i) {
    left = std::min<int64_t>(left, points[i].x);
    right = std::max<int64_t>(right, points[i].x);
    top = std::min<int64_t>(top, points[i].y);
    bottom = std::max<int64_t>(bottom, points[i].y);
  }
  Rect box;
  // The left and top edges are coordinates of points and so already fit in 32 bits. The spans may
  // not: points at x -2^31 and 2^31 - 1 give a width of 2^32 - 1, and checkedCoordinate throws on
  // it.
  box.x = int32_t(left);
  box.y = int32_t(top);
  box.width = checkedCoordinate(right - left);
  box.height = checkedCoordinate(bottom - top);
  return box;
}

// The rectangle of a rectangle, oval or text box.
Rect* rectOf(MapArea* area) {
  using namespace Orvane::DjVu;
  // Any shape that is not a rect or an oval is read as a text box, so callers must pass only these
  // three shapes; turnMapArea calls this only for them.
  switch (area->getType()) {
    case MapArea::kRect:
      return &static_cast<MapRect*>(area)->rect;
    case MapArea::kOval:
      return &static_cast<MapOval*>(area)->rect;
    default:
      return &static_cast<MapText*>(area)->rect;
  }
}

}  // namespace

int32_t checkedCoordinate(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) {
    ORV_THROW("_Orv_Internal_NS_::checkedCoordinate", Orvane::errInvalidParam,
              Orvane::String::format("Map area coordinate %lld is outside the 32-bit range", (long long)value));
  }
  return int32_t(value);
}

int32_t getPageRotation(const PageInfo& info) {
  // Orientation flags are read from version 22 on.
  constexpr uint32_t kFirstRotatedVersion = 22;
  if (info.minorVersion < kFirstRotatedVersion) return 0;
  // Only flag bits 1 and 2 are looked at.
  switch (info.flags & 6) {
    case 6:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    default:
      return 0;
  }
}

Point turnPoint(const Point& p, const PageInfo& info, int32_t from, int32_t to) {
  const int32_t steps = turnSteps(from, to);
  int64_t w, h;
  // The sides are taken as seen in `from`, the rotation the coordinates are in now.
  sidesIn(info, from, &w, &h);
  int64_t x = p.x, y = p.y;
  // Each step turns the page a quarter counter-clockwise. The top-right pixel (w - 1, 0) lands at
  // (0, 0), and with w 100 the pixel (0, 0) lands at (0, 99).
  switch (steps) {
    case 1:
      x = p.y, y = w - 1 - p.x;
      break;
    case 2:
      x = w - 1 - p.x, y = h - 1 - p.y;
      break;
    case 3:
      x = h - 1 - p.y, y = p.x;
      break;
    default:
      break;
  }
  Point out;
  out.x = checkedCoordinate(x);
  out.y = checkedCoordinate(y);
  return out;
}

Rect turnRect(const Rect& r, const PageInfo& info, int32_t from, int32_t to) {
  const int32_t steps = turnSteps(from, to);
  int64_t w, h;
  sidesIn(info, from, &w, &h);
  int64_t x = r.x, y = r.y, width = r.width, height = r.height;
  switch (steps) {
    case 1:
      // A rectangle uses its far edge instead of its last pixel: with w 100, the rect (10, 20, 30,
      // 40) becomes (20, 60, 40, 30).
      x = r.y, y = w - r.x - int64_t(r.width), width = r.height, height = r.width;
      break;
    case 2:
      x = w - r.x - int64_t(r.width), y = h - r.y - int64_t(r.height);
      break;
    case 3:
      x = h - r.y - int64_t(r.height), y = r.x, width = r.height, height = r.width;
      break;
    default:
      break;
  }
  Rect out;
  out.x = checkedCoordinate(x);
  out.y = checkedCoordinate(y);
  out.width = checkedCoordinate(width);
  out.height = checkedCoordinate(height);
  return out;
}

void turnMapArea(MapArea* area, const PageInfo& info, int32_t from, int32_t to, bool apply) {
  using namespace Orvane::DjVu;
  switch (area->getType()) {
    case MapArea::kRect:
    case MapArea::kOval:
    case MapArea::kText: {
      // Each turned value is computed before anything is stored, so a throw from checkedCoordinate
      // leaves the area as it was; with `apply` false the same checks run and nothing is written.
      Rect& rect = *rectOf(area);
      const Rect turned = turnRect(rect, info, from, to);
      if (apply) rect = turned;
      break;
    }
    case MapArea::kLine: {
      MapLine* line = static_cast<MapLine*>(area);
      const Point first = turnPoint(line->first, info, from, to);
      const Point second = turnPoint(line->second, info, from, to);
      // Both ends are turned first, so if the second end throws, the first end has not been
      // stored.
      if (apply) line->first = first, line->second = second;
      break;
    }
    case MapArea::kPoly: {
      Orvane::SimpleArray<Point>& points = static_cast<MapPoly*>(area)->points;
      Orvane::SimpleArray<Point> turned(0, points.getSize());
      for (const Point& p : points) turned.add(turnPoint(p, info, from, to));
      // The old points are replaced only once every point has turned without a throw.
      if (apply) points = std::move(turned);
      break;
    }
    default:
      ORV_THROW("_Orv_Internal_NS_::turnMapArea", Orvane::errInvalidParam,
                Orvane::String::format("Unknown map area type %d", area->getType()));
  }
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

// Only base-class fields are copied here; each clone copies its own shape's fields after this
// call.
void MapArea::copyCommon(const MapArea& other) {
  url = other.url;
  target = other.target;
  comment = other.comment;
  borderType = other.borderType;
  borderColor = other.borderColor;
  borderWidth = other.borderWidth;
  alwaysVisible = other.alwaysVisible;
}

AutoPtr<MapArea> MapRect::clone() const {
  // The copy is built with create() because the constructors are private.
  AutoPtr<MapRect> copy = create();
  copy->copyCommon(*this);
  copy->rect = rect;
  copy->highlightColor = highlightColor;
  copy->opacity = opacity;
  return AutoPtr<MapArea>(copy.get());
}

AutoPtr<MapArea> MapOval::clone() const {
  AutoPtr<MapOval> copy = create();
  copy->copyCommon(*this);
  copy->rect = rect;
  return AutoPtr<MapArea>(copy.get());
}

AutoPtr<MapArea> MapPoly::clone() const {
  AutoPtr<MapPoly> copy = create();
  copy->copyCommon(*this);
  copy->points = points;
  return AutoPtr<MapArea>(copy.get());
}

AutoPtr<MapArea> MapLine::clone() const {
  AutoPtr<MapLine> copy = create();
  copy->copyCommon(*this);
  copy->first = first;
  copy->second = second;
  copy->arrow = arrow;
  return AutoPtr<MapArea>(copy.get());
}

AutoPtr<MapArea> MapText::clone() const {
  AutoPtr<MapText> copy = create();
  copy->copyCommon(*this);
  copy->rect = rect;
  copy->pushpin = pushpin;
  copy->textColor = textColor;
  copy->backgroundColor = backgroundColor;
  return AutoPtr<MapArea>(copy.get());
}

bool MapRect::isPointInsideArea(const Point& point) const { return _Orv_Internal_NS_::insideRect(rect, point); }
int32_t MapRect::isPointOnLine(const Point& point, int32_t tolerance) const {
  return _Orv_Internal_NS_::rectEdge(rect, point, tolerance);
}

bool MapText::isPointInsideArea(const Point& point) const { return _Orv_Internal_NS_::insideRect(rect, point); }
int32_t MapText::isPointOnLine(const Point& point, int32_t tolerance) const {
  return _Orv_Internal_NS_::rectEdge(rect, point, tolerance);
}

bool MapOval::isPointInsideArea(const Point& point) const { return _Orv_Internal_NS_::ovalValue(rect, point, 0) <= 1; }
int32_t MapOval::isPointOnLine(const Point& point, int32_t tolerance) const {
  // A point is on the outline when it lies outside or on the ellipse shrunk by `tolerance` and
  // inside or on the one widened by it. For rect (0, 0, 20, 20), tolerance 2 and p (10, 1): (9/8)²
  // ≥ 1 and (9/12)² ≤ 1, so the result is 1.
  return _Orv_Internal_NS_::ovalValue(rect, point, -double(tolerance)) >= 1 &&
                 _Orv_Internal_NS_::ovalValue(rect, point, double(tolerance)) <= 1
             ? 1
             : 0;
}

Rect MapPoly::getBoundingBox() const { return _Orv_Internal_NS_::boxOf(points.getBuffer(), points.getSize()); }

bool MapPoly::isPointInsideArea(const Point& p) const {
  // Even-odd rule: a ray to the right of the point crosses the outline an odd number of times.
  // Each crossing is decided exactly: the products of two 33-bit differences need 128 bits.
  bool inside = false;
  const uint32_t n = points.getSize();
  // `j` trails `i`, starting at the last point, so the edge from the last point back to point 0
  // closes the outline; with no points the loop does not run.
  for (uint32_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& a = points[i];
    const Point& b = points[j];
    // Only edges that straddle the horizontal line through p count. Each end is compared with > on
    // its own, so a vertex on that line is counted for one of its two edges only.
    if ((a.y > p.y) == (b.y > p.y)) continue;
    const __int128 lhs = __int128(int64_t(p.x) - a.x) * (int64_t(b.y) - a.y);
    const __int128 rhs = __int128(int64_t(p.y) - a.y) * (int64_t(b.x) - a.x);
    // lhs < rhs means p.x lies left of where the edge crosses row p.y, so the crossing is to the
    // right. Multiplying by a negative b.y - a.y flips the inequality, which is why the test swaps
    // for the other direction.
    if (b.y > a.y ? lhs < rhs : lhs > rhs) inside = !inside;
  }
  return inside;
}

int32_t MapPoly::isPointOnLine(const Point& point, int32_t tolerance) const {
  const uint32_t n = points.getSize();
  for (uint32_t i = 0; i < n; ++i) {
    // The result is the edge index plus 1, so 0 stays free for no hit. With one point the edge
    // runs from it to itself, and nearSegment then measures the distance to that point.
    if (_Orv_Internal_NS_::nearSegment(points[i], points[(i + 1) % n], point, tolerance)) return int32_t(i + 1);
  }
  return 0;
}

Rect MapLine::getBoundingBox() const {
  const Point ends[2] = {first, second};
  return _Orv_Internal_NS_::boxOf(ends, 2);
}

int32_t MapLine::isPointOnLine(const Point& point, int32_t tolerance) const {
  return _Orv_Internal_NS_::nearSegment(first, second, point, tolerance) ? 1 : 0;
}

}  // namespace Orvane::DjVu
