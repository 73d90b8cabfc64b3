#pragma once
// The application's icon, decoded from the PNG the executable carries. Main thread only.

#include <optional>

#include "app/windows.h"
#include "shell/gobject_ptr.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace sorvenda::shell {

// Empty when the icon is missing or cannot be decoded.
GObjectPtr<GdkPixbuf> application_icon_pixbuf();

// The same as RGBA pixels; none when there is no icon.
std::optional<app::RgbaImage> application_icon();

}  // namespace sorvenda::shell
