/*
 * At build time an assembler .incbin embeds the icon file in a read-only section between two
 * labels. At run time those bytes are decoded into a pixbuf through a GdkPixbufLoader.
 */
#include "shell/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

// LARK_WINDOW_ICON is the icon's path, given by the build.
asm(".section .rodata.lark_icon,\"a\"\n"
    "  .balign 16\n"
    "lark_window_icon_begin:\n"
    "  .incbin \"" LARK_WINDOW_ICON "\"\n"
    "lark_window_icon_end:\n"
    "  .previous\n");

extern "C" const unsigned char lark_window_icon_begin[], lark_window_icon_end[];

namespace lark {

GdkPixbuf* load_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The size is the distance between the two labels placed around the included bytes.
  const gsize size = static_cast<gsize>(lark_window_icon_end - lark_window_icon_begin);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, lark_window_icon_begin, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns, so a reference is taken before the loader is
    // released.
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace lark
