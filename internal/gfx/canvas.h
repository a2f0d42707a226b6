// Paints an operation list with cairo into a pixel buffer: the window shows
// the buffer, tests and goldens read it as RGBA or PNG.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "codec/png.h"
#include "gfx/oplist.h"
#include "gfx/shaper.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace gfx {

class Canvas {
 public:
  // A canvas of width x height pixels (at least 1 x 1). The shaper names the
  // faces of text runs and must outlive the canvas.
  Canvas(int width, int height, const Shaper* shaper);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Clears to transparent black and paints the list.
  void Paint(const OpList& ops);

  // The pixels as the renderer keeps them: premultiplied 0xAARRGGBB words,
  // rows `stride` bytes apart.
  const unsigned char* data();
  int stride() const;

  // The pixels as non-premultiplied RGBA, and as PNG.
  codec::Image Image();
  base::Result<std::string> Png();

 private:
  cairo_font_face_t* FontFace(int face);

  int width_, height_;
  const Shaper* shaper_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::map<int, cairo_font_face_t*> fonts_;
};

// A bitmap from a non-premultiplied RGBA image: the premultiplication is
// done here once, so painting it every frame costs only the copy.
std::shared_ptr<const Bitmap> ToBitmap(const codec::Image& image);

}  // namespace gfx
