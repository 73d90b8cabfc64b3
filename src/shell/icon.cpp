#include "shell/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "context/assets.h"

namespace sorvenda::shell {

GdkPixbuf* application_icon_pixbuf() {
    const auto png = context::embedded_window_icon_png();
    if (png.empty())
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr)
        return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != 0;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != 0;
    GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    GdkPixbuf* icon = nullptr;
    if (loaded != nullptr) {
        icon = gdk_pixbuf_get_has_alpha(loaded) ? GDK_PIXBUF(g_object_ref(loaded))
                                                : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    }
    g_object_unref(loader);
    return icon;
}

std::optional<app::RgbaImage> application_icon() {
    GdkPixbuf* icon = application_icon_pixbuf();
    if (icon == nullptr)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    app::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                    pixels + static_cast<std::size_t>(row) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    g_object_unref(icon);
    return image;
}

}  // namespace sorvenda::shell
