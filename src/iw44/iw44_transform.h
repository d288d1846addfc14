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
  // Hands the samples (from malloc, stride x plane height values) to the caller, who frees them;
  // the plane is empty afterwards.
  int16_t* releaseData() {
    int16_t* d = data_;
    data_ = nullptr;
    return d;
  }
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

// Whether the photometric code is one of the colour codes 0 RGB, 1 BGR, 2 grey, 3 YCbCr.
bool isColourPhotometric(int32_t photometric);

// Fills the layer area of the plane with one component of top-down pixels with the given stride
// and photometric code (0 RGB, 1 BGR, 2 grey, 3 YCbCr): component 0 is the luminance, 1 Cb, 2 Cr.
// With `lumaOnly` (a grey page, or chroma mode none) the luminance has the grey form 127 - luma;
// otherwise the colour form luma - 128. The margins are left as they are. Another photometric
// code throws errInvalidParam "Not supported Photometric.".
void convertToPlane(const uint8_t* pixels, ptrdiff_t stride, int32_t photometric, bool lumaOnly, int component,
                    Plane& plane);

// Runs the forward IW44 lifting transform in place over the layer's width x height of the plane,
// all five scales, rows before columns at each scale. Samples outside the layer are neither read
// nor written, so a plane's zero margins stay zero.
void forwardTransform(Plane& plane);

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
