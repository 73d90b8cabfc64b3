/*
 * Decodes the embedded PNG into a pixbuf and, for callers that need plain bytes, copies that into
 * a tightly packed RGBA image. The pixbuf step guarantees an alpha channel, which the copy relies
 * on for its four bytes per pixel.
 */
#include "shell/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "context/assets.h"

namespace sorvenda::shell {

GObjectPtr<GdkPixbuf> application_icon_pixbuf() {
    const auto png = context::embedded_window_icon_png();
    if (png.empty())
        return {};
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return {};
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) != 0;
    // Closed even after a failed write, as a loader must be closed before its last reference goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != 0;
    GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (loaded == nullptr)
        return {};
    // The loader owns its pixbuf and goes on return, so a reference is taken; gdk_pixbuf_add_alpha
    // returns a new object, which is adopted.
    return gdk_pixbuf_get_has_alpha(loaded)
               ? GObjectPtr<GdkPixbuf>::share(loaded)
               : GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
}

std::optional<app::RgbaImage> application_icon() {
    const auto owner = application_icon_pixbuf();
    if (!owner)
        return std::nullopt;
    GdkPixbuf* icon = owner.get();
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    app::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // Rows may be padded: with width 3 and stride 16, 12 bytes are copied and 4 skipped.
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                    pixels + static_cast<std::size_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    return image;
}

}  // namespace sorvenda::shell
