#pragma once
// The shell's one owner of a GObject reference: it holds one reference and drops it when it goes.
// A copy takes a reference of its own. Like the objects it holds, it is used on one thread at a
// time; the last reference to a toolkit object must go on the main thread.

#include <glib-object.h>

#include <utility>

namespace sorvenda::shell {

template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a new object, a "transfer full" answer).
    static GObjectPtr adopt(T* object) {
        GObjectPtr owner;
        owner.object_ = object;
        return owner;
    }
    // Takes a reference of its own to an object that someone else owns.
    static GObjectPtr share(T* object) {
        if (object != nullptr)
            g_object_ref(object);
        return adopt(object);
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_ != nullptr)
            g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (T* object = std::exchange(object_, nullptr))
            g_object_unref(object);
    }

  private:
    T* object_ = nullptr;
};

}  // namespace sorvenda::shell
