// IW44 planes: colour conversion of a layer into 16-bit component planes and the forward wavelet transform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace DjVu {
namespace IW44 {

// One signed 16-bit plane of a component: sample = pixel value times 64, row 0 the bottom row of
// the layer, width and height rounded up to multiples of 32 with zero margins.
class Plane {
 public:
  Plane() = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane();

  // Allocates a zeroed plane for a layer of width x height; throws errOutOfMemory when the memory
  // cannot be had.
  void allocate(int width, int height);
  int16_t* row(int y) { return data_ + size_t(y) * stride_; }
  const int16_t* row(int y) const { return data_ + size_t(y) * stride_; }
  int16_t* getData() { return data_; }
  const int16_t* getData() const { return data_; }
  size_t getStride() const { return stride_; }
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  int getPlaneHeight() const { return planeHeight_; }

 private:
  int16_t* data_ = nullptr;
  size_t stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  int planeHeight_ = 0;
};

// Fills the planes from top-down pixels with the given stride and photometric code (0 RGB, 1 BGR,
// 2 grey, 3 YCbCr). With `lumaOnly` (a grey page, or chroma mode none) only `y` is written, in the
// grey form 127 - luma; otherwise `y`, `cb` and `cr` get the colour form. The planes must already
// be allocated for the layer's size. Another photometric code throws errInvalidParam
// "Not supported Photometric.".
void convertToPlanes(const uint8_t* pixels, ptrdiff_t stride, int32_t photometric, bool lumaOnly, Plane* y,
                     Plane* cb, Plane* cr);

// Runs the forward IW44 lifting transform in place over the layer's width x height of the plane,
// all five scales, rows before columns at each scale.
void forwardTransform(Plane& plane);

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
