// Map areas: the hyperlink regions of a page (rectangle, oval, polygon, line, text box) with their
// options, their annotation text form in both directions, turning by page rotation, bounding boxes
// and hit tests.
#pragma once

#include <cstdint>

#include "annotation/djv_annotation_syntax.h"
#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane {

// A point of a page in pixels.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// A rectangle of a page in pixels: its top-left corner and its size.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace Orvane

namespace Orvane::DjVu {

struct PageInfo;

// Colours are 0xRRGGBB; this value and every one above it means no colour.
constexpr uint32_t kNoMapColor = 0x1000000;

// One hyperlink region. Coordinates are in page pixels with the origin at the top-left corner and
// y growing downwards, in the rotation of the annotation that holds the area; the text form has its
// origin at the bottom-left corner. Counted; belongs to one thread at a time.
class MapArea : public Referable {
 public:
  // Shape codes of getType.
  enum Type : int32_t { kRect = 0, kOval = 1, kPoly = 2, kLine = 3, kText = 4 };
  // Border types: none, xor, a coloured border, and the four shadows of rectangles.
  enum Border : int32_t {
    kBorderNone = 0,
    kBorderXor = 1,
    kBorderColor = 2,
    kShadowIn = 3,
    kShadowOut = 4,
    kShadowEtchedIn = 5,
    kShadowEtchedOut = 6,
  };

  ~MapArea() override = default;

  String url;
  String target;   // the frame the link opens in
  String comment;  // the tool-tip text
  int32_t borderType = kBorderNone;
  uint32_t borderColor = 0xFFFFFFFF;  // a line's colour
  int32_t borderWidth = 1;            // a shadow's thickness; a line's width
  bool alwaysVisible = false;         // the "border_avis" option

  virtual int32_t getType() const = 0;
  // Rectangles, ovals and text boxes: their rectangle; lines and polygons: the smallest rectangle
  // holding their points ((0, 0, 0, 0) for a polygon without points). A box that leaves the 32-bit
  // range throws errInvalidParam (an area read from text never does).
  virtual Rect getBoundingBox() const = 0;
  // Whether the point lies in the area: rectangles and text boxes half-open, ovals by their
  // ellipse, polygons by the even-odd rule, lines within 1 pixel of the segment.
  virtual bool isPointInsideArea(const Point& point) const = 0;
  // Whether the point lies within `tolerance` of the outline: rectangles and text boxes give the
  // edge (2 top, 4 bottom, 1 left, 3 right, tested in this order), ovals and lines 1, polygons 1 +
  // the index of the first edge hit (edge i runs from point i to point i + 1, the last one back to
  // point 0); 0 when there is no hit.
  virtual int32_t isPointOnLine(const Point& point, int32_t tolerance) const = 0;
  // The "maparea" expression of this area for a page of `info`, the area's coordinates being in
  // rotation `rotation` (0 to 3 quarter turns): turned to the rotation of `info` and flipped to
  // the text's bottom-left origin. Throws errInvalidParam "lineColor is not specified!" for a
  // coloured border without colour, errDataBroken "shadow_* type only accepted by rect!" and
  // "Unknown borderType!", errInvalidParam "No points in poly!", and errInvalidParam for a
  // rotation outside 0 to 3 or a coordinate that leaves the 32-bit range once turned.
  virtual String getANTString(const PageInfo& info, int32_t rotation) const = 0;
  // A new area of the same shape with copies of every field.
  virtual AutoPtr<MapArea> clone() const = 0;

 protected:
  // The fields every shape has, copied from `other`.
  void copyCommon(const MapArea& other);
};

using MapAreaArray = SimpleArray<AutoPtr<MapArea>>;

class MapRect final : public MapArea {
 public:
  Rect rect;
  uint32_t highlightColor = 0xFFFFFFFF;  // the "hilite" colour; none by default
  int32_t opacity = 50;                  // of the highlight, in percent

  int32_t getType() const override { return kRect; }
  Rect getBoundingBox() const override { return rect; }
  bool isPointInsideArea(const Point& point) const override;
  int32_t isPointOnLine(const Point& point, int32_t tolerance) const override;
  String getANTString(const PageInfo& info, int32_t rotation) const override;  // _enc.cpp
  AutoPtr<MapArea> clone() const override;
  static AutoPtr<MapRect> create() { return AutoPtr<MapRect>(new MapRect()); }

 private:
  MapRect() = default;
};

class MapOval final : public MapArea {
 public:
  Rect rect;  // encloses the ellipse

  int32_t getType() const override { return kOval; }
  Rect getBoundingBox() const override { return rect; }
  bool isPointInsideArea(const Point& point) const override;
  int32_t isPointOnLine(const Point& point, int32_t tolerance) const override;
  String getANTString(const PageInfo& info, int32_t rotation) const override;
  AutoPtr<MapArea> clone() const override;
  static AutoPtr<MapOval> create() { return AutoPtr<MapOval>(new MapOval()); }

 private:
  MapOval() = default;
};

class MapPoly final : public MapArea {
 public:
  SimpleArray<Point> points;

  int32_t getType() const override { return kPoly; }
  Rect getBoundingBox() const override;
  bool isPointInsideArea(const Point& point) const override;
  int32_t isPointOnLine(const Point& point, int32_t tolerance) const override;
  String getANTString(const PageInfo& info, int32_t rotation) const override;
  AutoPtr<MapArea> clone() const override;
  static AutoPtr<MapPoly> create() { return AutoPtr<MapPoly>(new MapPoly()); }

 private:
  MapPoly() = default;
};

class MapLine final : public MapArea {
 public:
  Point first;
  Point second;
  bool arrow = false;

  int32_t getType() const override { return kLine; }
  Rect getBoundingBox() const override;
  bool isPointInsideArea(const Point& point) const override { return isPointOnLine(point, 1) != 0; }
  int32_t isPointOnLine(const Point& point, int32_t tolerance) const override;
  String getANTString(const PageInfo& info, int32_t rotation) const override;
  AutoPtr<MapArea> clone() const override;
  static AutoPtr<MapLine> create() { return AutoPtr<MapLine>(new MapLine()); }

 private:
  MapLine() { borderColor = 0; }  // a line is black unless it says otherwise
};

class MapText final : public MapArea {
 public:
  Rect rect;
  bool pushpin = false;
  uint32_t textColor = 0;                 // black
  uint32_t backgroundColor = 0xFFFFFFFF;  // none

  int32_t getType() const override { return kText; }
  Rect getBoundingBox() const override { return rect; }
  bool isPointInsideArea(const Point& point) const override;
  int32_t isPointOnLine(const Point& point, int32_t tolerance) const override;
  String getANTString(const PageInfo& info, int32_t rotation) const override;
  AutoPtr<MapArea> clone() const override;
  static AutoPtr<MapText> create() { return AutoPtr<MapText>(new MapText()); }

 private:
  MapText() = default;
};

}  // namespace Orvane::DjVu

namespace Orvane {

// The text of the area's border option: " (none)", " (xor)", " (border #RRGGBB)" or
// " (<shadow> <width>)"; throws as MapArea::getANTString does for the border.
String getBorderType(const DjVu::MapArea* area);

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

// Reads one "maparea" list (maparea URL COMMENT SHAPE OPTION...) for a page of `info` whose
// coordinates are to be held in rotation `rotation`, and appends the area to `areas`. Lists that
// do not describe an area, and areas whose coordinates or box leave the 32-bit range, are
// skipped; options that match no shape are ignored. A colour that is no "#RRGGBB" throws
// errDataBroken "Invalid Color \"...\"!".
void parseMapArea(Orvane::DjVu::MapAreaArray& areas, const Orvane::DjVu::AnnoParse::ElementArray* list,
                  const Orvane::DjVu::PageInfo& info, int32_t rotation);

// The rotation of a page of `info`: 0 before version 22, else its flags masked with 6 as 0 → 0,
// 6 → 1, 2 → 2, 4 → 3 quarter turns counter-clockwise.
int32_t getPageRotation(const Orvane::DjVu::PageInfo& info);

// A point or rectangle turned from rotation `from` to rotation `to` (0 to 3 quarter turns) on a
// page of `info`, whose sides are seen swapped in odd rotations. A result that leaves the 32-bit
// range throws errInvalidParam.
Orvane::Point turnPoint(const Orvane::Point& point, const Orvane::DjVu::PageInfo& info, int32_t from, int32_t to);
Orvane::Rect turnRect(const Orvane::Rect& rect, const Orvane::DjVu::PageInfo& info, int32_t from, int32_t to);

// Turns the coordinates of `area` from rotation `from` to rotation `to` on a page of `info`; with
// `apply` false only checks that it can. A coordinate that would leave the 32-bit range throws
// errInvalidParam, the area unchanged.
void turnMapArea(Orvane::DjVu::MapArea* area, const Orvane::DjVu::PageInfo& info, int32_t from, int32_t to,
                 bool apply);

// A value computed in 64 bits as a coordinate; outside the 32-bit range it throws errInvalidParam.
int32_t checkedCoordinate(int64_t value);

}  // namespace _Orv_Internal_NS_
