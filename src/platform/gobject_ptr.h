// Owning wrappers for the C handles of GLib, GTK and WebKit. Every handle is wrapped on the line
// that obtains it; copying is deleted, moves are noexcept.
//
//   auto view = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(webkit_web_view_new()));
//   auto ctx = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
//   GErrorPtr error;  g_file_get_contents(path, &text, &len, error.out());
//   GCharPtr uri(g_file_get_uri(file));
#pragma once

#include <glib-object.h>

#include <memory>
#include <string_view>
#include <utility>

namespace kestrin::platform {

// One strong reference to a GObject. `adopt` takes over a reference the caller already owns
// (a "transfer full" result that is not floating); `retain` adds a reference of its own and
// claims a floating one (g_object_ref_sink), which is how GTK 3 widgets start out.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;

  [[nodiscard]] static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  [[nodiscard]] static GObjectPtr retain(T* object) noexcept {
    if (object) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Gives up the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }
  void reset(T* object = nullptr) noexcept {
    T* old = std::exchange(object_, object);
    if (old) g_object_unref(old);
  }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}

  T* object_ = nullptr;
};

namespace internal {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GStrvDeleter {
  void operator()(gchar** v) const noexcept { g_strfreev(v); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};

}  // namespace internal

// A string that GLib allocated (g_free).
class GCharPtr {
 public:
  GCharPtr() noexcept = default;
  explicit GCharPtr(gchar* text) noexcept : text_(text) {}

  const gchar* get() const noexcept { return text_.get(); }
  explicit operator bool() const noexcept { return text_ != nullptr; }
  // The text, or "" when there is none.
  std::string_view view() const noexcept { return text_ ? std::string_view(text_.get()) : ""; }

 private:
  std::unique_ptr<gchar, internal::GFreeDeleter> text_;
};

// A GError, filled through out().
class GErrorPtr {
 public:
  GErrorPtr() noexcept = default;
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { reset(); }

  // The slot to pass as a GError** argument; must be empty (GLib refuses to overwrite an error).
  GError** out() noexcept {
    reset();
    return &error_;
  }
  GError* get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  // The error's message, or "" when there is no error.
  std::string_view message() const noexcept {
    return error_ && error_->message ? std::string_view(error_->message) : "";
  }

 private:
  void reset() noexcept {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }

  GError* error_ = nullptr;
};

using GStrvPtr = std::unique_ptr<gchar*, internal::GStrvDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, internal::GBytesDeleter>;
// One reference to a GVariant that is not floating: a "transfer full" result such as a D-Bus
// reply or g_variant_get_child_value, or a new value claimed with g_variant_ref_sink.
using GVariantPtr = std::unique_ptr<GVariant, internal::GVariantDeleter>;

// A signal handler connected for as long as this object lives: the destructor disconnects it,
// unless the instance is already gone (it is watched through a weak pointer).
class ScopedSignal {
 public:
  ScopedSignal() noexcept = default;
  ScopedSignal(gpointer instance, const char* signal, GCallback handler, gpointer data) noexcept
      : instance_(instance), id_(g_signal_connect(instance, signal, handler, data)) {
    g_object_add_weak_pointer(static_cast<GObject*>(instance_), &instance_);
  }
  ScopedSignal(ScopedSignal&& other) noexcept { take(other); }
  ScopedSignal& operator=(ScopedSignal&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;
  ~ScopedSignal() { disconnect(); }

  void disconnect() noexcept {
    if (instance_) {
      g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(static_cast<GObject*>(instance_), &instance_);
      instance_ = nullptr;
    }
    id_ = 0;
  }

 private:
  void take(ScopedSignal& other) noexcept {
    instance_ = std::exchange(other.instance_, nullptr);
    id_ = std::exchange(other.id_, 0);
    if (instance_) {
      g_object_remove_weak_pointer(static_cast<GObject*>(instance_), &other.instance_);
      g_object_add_weak_pointer(static_cast<GObject*>(instance_), &instance_);
    }
  }

  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace kestrin::platform
