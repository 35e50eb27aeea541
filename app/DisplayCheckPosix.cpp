#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "DisplayCheck.h"
#include "WindowTexts.h"

void ShowStartupFailure(const std::string& message) {
  std::fprintf(stderr, "halvoro: %s\n", message.c_str());
}

namespace {
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The path that runs this very program, be it installed or in a build folder.
std::string ThisProgram() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("halvoro") : path.string();
}
}  // namespace

bool DesktopAvailable(std::string& why) {
  // The toolkit's own choice of platform (Wayland, offscreen, ...) is left to it.
  if (Env("QT_QPA_PLATFORM") || Env("WAYLAND_DISPLAY")) return true;
  const char* display = Env("DISPLAY");
  if (display) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (reached) return true;
  }
  why = WindowTexts::NoDisplay(display ? display : "", ThisProgram());
  return false;
}
