// Build tool: makes the application icon at the sizes of the hicolor icon theme from the one
// square source image (assets/icon.png).
//
//   kestrin_icon_sizes SOURCE.png OUTPUT_DIR NAME SIZE...
//
// writes OUTPUT_DIR/hicolor/<SIZE>x<SIZE>/apps/NAME.png for each SIZE (1 to the source's own
// size). Exits 1 with a message on standard error when the source is not a square PNG image or a
// file cannot be written.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ObjectUnref {
  void operator()(GdkPixbuf* p) const noexcept { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Prints the parts of a message as one line; returns the exit status of a failure.
int fail(std::initializer_list<std::string_view> parts) {
  std::string line = "kestrin_icon_sizes: ";
  for (const std::string_view part : parts) line.append(part);
  line.append("\n");
  std::fputs(line.c_str(), stderr);
  return 1;
}

std::string_view message_of(const ErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail({"usage: kestrin_icon_sizes SOURCE.png OUTPUT_DIR NAME SIZE..."});
  const std::string source = argv[1];
  const std::string output = argv[2];
  const std::string name = argv[3];

  GError* raw_error = nullptr;
  const PixbufPtr image(gdk_pixbuf_new_from_file(source.c_str(), &raw_error));
  ErrorPtr error(raw_error);
  if (!image) return fail({source, ": ", message_of(error)});
  const int width = gdk_pixbuf_get_width(image.get());
  if (width != gdk_pixbuf_get_height(image.get())) return fail({source, " is not square"});

  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) {
    const std::string_view text = argv[i];
    int size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size() || size < 1 || size > width) {
      return fail({"bad size ", text, " (1 to ", std::to_string(width), ")"});
    }
    sizes.push_back(size);
  }

  for (const int size : sizes) {
    const std::string pixels = std::to_string(size);
    std::string folder = output;
    folder.append("/hicolor/").append(pixels).append("x").append(pixels).append("/apps");
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return fail({"cannot create ", folder});
    const PixbufPtr scaled(
        size == width ? GDK_PIXBUF(g_object_ref(image.get()))
                      : gdk_pixbuf_scale_simple(image.get(), size, size, GDK_INTERP_HYPER));
    if (!scaled) return fail({"cannot scale to ", pixels});
    std::string file = folder;
    file.append("/").append(name).append(".png");
    raw_error = nullptr;
    const gboolean saved = gdk_pixbuf_save(scaled.get(), file.c_str(), "png", &raw_error, nullptr);
    error.reset(raw_error);
    if (!saved) return fail({file, ": ", message_of(error)});
  }
  return 0;
}
