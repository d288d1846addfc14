// Map areas: the "maparea" text form of each shape and its border option.
#include <string>

#include "annotation/djv_maparea.h"
#include "chunkmanager/page_info.h"
#include "orv_error.h"

using Orvane::Point;
using Orvane::Rect;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::PageInfo;

namespace _Orv_Internal_NS_ {

namespace {

// Writes the text of one area: coordinates are turned from the area's rotation to the page's and
// flipped to the bottom-up origin of the text. Texts are joined, not formatted, so that every
// byte of them is written.
class AreaText {
 public:
  // The text is written in the page's own rotation, so the height used for flipping is the page
  // side seen in that rotation, not the one in the area's rotation.
  AreaText(const PageInfo& info, int32_t rotation) : info_(info), rotation_(rotation) {
    pageRotation_ = getPageRotation(info);
    pageHeight_ = pageRotation_ & 1 ? info.width : info.height;
  }

  // "(maparea \"url\" \"comment\" (shape " or, with a target, "(maparea (url \"url\" \"target\") ...".
  void head(const MapArea& area, const char* shape) {
    out_ += "(maparea ";
    if (area.target.isEmpty()) {
      quoted(area.url);
    } else {
      out_ += "(url ";
      quoted(area.url);
      out_ += ' ';
      quoted(area.target);
      out_ += ')';
    }
    out_ += ' ';
    quoted(area.comment);
    out_ += " (";
    out_ += shape;
    out_ += ' ';
  }

  // The head and the rectangle of a rectangle, oval or text box, up to the shape's ")".
  void rectShape(const MapArea& area, const char* shape, const Rect& r) {
    head(area, shape);
    rect(r);
    append(")");
  }

  void point(const Point& p) {
    const Point t = turnPoint(p, info_, rotation_, pageRotation_);
    // Text rows count up from the bottom: with a height of 100, pixel row 0 is written as 99.
    append(String::format("%d %d", t.x, checkedCoordinate(pageHeight_ - 1 - t.y)));
  }

  void rect(const Rect& r) {
    const Rect t = turnRect(r, info_, rotation_, pageRotation_);
    // A rectangle's text y is its bottom edge from below: with a height of 100, a rect at y 10
    // with height 20 is written at y 70.
    append(String::format("%d %d %d %d", t.x, checkedCoordinate(pageHeight_ - t.y - int64_t(t.height)), t.width,
                          t.height));
  }

  void colorOption(const char* name, uint32_t color) {
    // A colour at or above kNoMapColor writes nothing. Other colours are written as six hex digits
    // after '#'.
    if (color < Orvane::DjVu::kNoMapColor) append(String::format(" (%s #%06X)", name, color));
  }

  void append(const String& text) { out_.append(text.getBuffer(), size_t(text.getLength())); }
  void append(const char* text) { out_ += text; }

  String result() const { return String(Utf8Str(out_.data()), int32_t(out_.size())); }

 private:
  void quoted(const String& text) {
    out_ += '"';
    // URL, target and comment are written through escapeAnnoText inside the quotes.
    append(escapeAnnoText(text));
    out_ += '"';
  }

  const PageInfo& info_;
  int32_t rotation_;
  int32_t pageRotation_ = 0;
  int64_t pageHeight_ = 0;
  std::string out_;
};

// The border and always-visible options of shapes other than lines.
void appendBorder(AreaText& text, const MapArea& area) {
  // getBorderType throws for a border that cannot be written, so a bad border stops the whole
  // area's text.
  text.append(Orvane::getBorderType(&area));
  if (area.alwaysVisible) text.append(" (border_avis)");
}

}  // namespace

}  // namespace _Orv_Internal_NS_

namespace Orvane {

String getBorderType(const DjVu::MapArea* area) {
  static const char* const kShadowNames[] = {"shadow_in", "shadow_out", "shadow_ein", "shadow_eout"};
  switch (area->borderType) {
    case MapArea::kBorderNone:
      return String(Utf8Str(" (none)"));
    case MapArea::kBorderXor:
      return String(Utf8Str(" (xor)"));
    case MapArea::kBorderColor:
      // A coloured border must carry a real colour; the default 0xFFFFFFFF counts as no colour.
      if (area->borderColor >= DjVu::kNoMapColor) {
        ORV_THROW("Orvane::getBorderType", errInvalidParam, "lineColor is not specified!");
      }
      return String::format(" (border #%06X)", area->borderColor);
    case MapArea::kShadowIn:
    case MapArea::kShadowOut:
    case MapArea::kShadowEtchedIn:
    case MapArea::kShadowEtchedOut:
      // Shadows are written only for rectangles; any other shape with a shadow type throws
      // errDataBroken.
      if (area->getType() != MapArea::kRect) {
        ORV_THROW("Orvane::getBorderType", errDataBroken, "shadow_* type only accepted by rect!");
      }
      // Shadow names follow the border codes from kShadowIn on: code 3 gives "shadow_in" and code
      // 6 gives "shadow_eout".
      return String::format(" (%s %d)", kShadowNames[area->borderType - MapArea::kShadowIn], area->borderWidth);
    default:
      ORV_THROW("Orvane::getBorderType", errDataBroken, "Unknown borderType!");
  }
}

}  // namespace Orvane

namespace Orvane::DjVu {

using _Orv_Internal_NS_::AreaText;

String MapRect::getANTString(const PageInfo& info, int32_t rotation) const {
  AreaText text(info, rotation);
  text.rectShape(*this, "rect", rect);
  _Orv_Internal_NS_::appendBorder(text, *this);
  // Opacity is written only after a hilite and only when it is not 50. The reader sets opacity
  // back to 50 whenever it reads a hilite, so opacity must come after hilite to survive.
  if (highlightColor < kNoMapColor) {
    text.colorOption("hilite", highlightColor);
    if (opacity != 50) text.append(String::format(" (opacity %d)", opacity));
  }
  text.append(")");
  return text.result();
}

String MapOval::getANTString(const PageInfo& info, int32_t rotation) const {
  AreaText text(info, rotation);
  text.rectShape(*this, "oval", rect);
  _Orv_Internal_NS_::appendBorder(text, *this);
  text.append(")");
  return text.result();
}

String MapPoly::getANTString(const PageInfo& info, int32_t rotation) const {
  // A polygon without points throws before any text is built.
  if (points.isEmpty()) ORV_THROW("Orvane::DjVu::MapPoly::getANTString", errInvalidParam, "No points in poly!");
  AreaText text(info, rotation);
  text.head(*this, "poly");
  for (uint32_t i = 0; i < points.getSize(); ++i) {
    if (i) text.append(" ");
    text.point(points[i]);
  }
  // The polygon's shape list is closed before the border option, which stands outside it.
  text.append(")");
  _Orv_Internal_NS_::appendBorder(text, *this);
  text.append(")");
  return text.result();
}

String MapLine::getANTString(const PageInfo& info, int32_t rotation) const {
  AreaText text(info, rotation);
  text.head(*this, "line");
  text.point(first);
  text.append(" ");
  text.point(second);
  text.append(")");
  if (arrow) text.append(" (arrow)");
  // A width of 1 or less is left out. A line's default black colour of 0 is below kNoMapColor, so
  // lineclr is written unless the colour is none.
  if (borderWidth > 1) text.append(String::format(" (width %d)", borderWidth));
  text.colorOption("lineclr", borderColor);
  text.append(")");
  return text.result();
}

String MapText::getANTString(const PageInfo& info, int32_t rotation) const {
  AreaText text(info, rotation);
  text.rectShape(*this, "text", rect);
  text.append(getBorderType(this));
  text.colorOption("backclr", backgroundColor);
  text.colorOption("textclr", textColor);
  // The pushpin option and the closing parenthesis of the maparea list are written together.
  text.append(pushpin ? " (pushpin))" : ")");
  return text.result();
}

}  // namespace Orvane::DjVu
