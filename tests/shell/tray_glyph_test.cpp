// The tray glyph exists twice: compiled in (shell/tray_icon.cpp) and as the symbolic icon that the
// package installs (resources/icons/tray-symbolic.svg). Both must draw the same shape, or the tray
// would change with the way the console was installed.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/tray_icon.h"

namespace {

constexpr int kPixels = shell::kTrayIconSize * shell::kTrayIconSize;

struct Coverage {
  unsigned char alpha[kPixels];
};

Coverage compiled_in() {
  Coverage c{};
  for (int i = 0; i < kPixels; ++i) c.alpha[i] = shell::kTrayIconRgba[i * 4 + 3];
  return c;
}

// The symbolic icon, drawn at the compiled-in image's size by rsvg-convert at build time.
Coverage symbolic() {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(SYMBOLIC_GLYPH_PNG, &error);
  EXPECT_NE(image, nullptr) << (error ? error->message : "");
  Coverage c{};
  if (!image) return c;
  EXPECT_EQ(gdk_pixbuf_get_width(image), shell::kTrayIconSize);
  EXPECT_EQ(gdk_pixbuf_get_height(image), shell::kTrayIconSize);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < shell::kTrayIconSize; ++y)
    for (int x = 0; x < shell::kTrayIconSize; ++x)
      c.alpha[y * shell::kTrayIconSize + x] = pixels[y * stride + x * 4 + 3];
  g_object_unref(image);
  return c;
}

TEST(TrayGlyph, SymbolicIconDrawsTheCompiledInShape) {
  Coverage a = compiled_in(), b = symbolic();
  int both = 0, either = 0, difference = 0;
  for (int i = 0; i < kPixels; ++i) {
    bool in_a = a.alpha[i] >= 128, in_b = b.alpha[i] >= 128;
    both += in_a && in_b;
    either += in_a || in_b;
    difference += std::abs(a.alpha[i] - b.alpha[i]);
  }
  ASSERT_GT(either, kPixels / 10);  // the glyph covers a good part of the image
  EXPECT_GE(double(both) / either, 0.9) << both << " of " << either << " pixels in common";
  EXPECT_LE(double(difference) / kPixels, 8.0) << "mean alpha difference";
}

}  // namespace
