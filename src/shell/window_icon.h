// The window's icon, embedded in the program (icons/128x128.png).
#pragma once

typedef struct _GdkPixbuf GdkPixbuf;

namespace lark {

// A new reference to the icon, or null if it cannot be decoded.
GdkPixbuf* load_window_icon();

}  // namespace lark
