/*
 * Tries a real connection to the display Qt would use and closes it again at once. The platform
 * comes from the command line, else from the environment, and leads to a Wayland socket or an X
 * server; other platforms pass untried. A name is returned only when the attempt fails.
 */
#include "app/wizard/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zelfw {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The value of Qt's option (-platform, -display) on the command line.
std::string QtOption(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Drops one dash of a leading pair, so --platform=xcb and -platform=xcb both yield xcb.
    if (arg.rfind("--", 0) == 0) arg.remove_prefix(1);
    if (arg.rfind('-', 0) != 0) continue;
    arg.remove_prefix(1);
    if (arg == name && i + 1 < argc) return argv[i + 1];
    if (arg.rfind(std::string(name) + "=", 0) == 0) return std::string(arg.substr(name.size() + 1));
  }
  return "";
}

bool XDisplayOpens(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  // xcb_connect never returns null: a failed attempt also gives an object to check and disconnect.
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

bool WaylandSocketOpens(const std::string& name) {
  const std::string path = name.rfind('/', 0) == 0 ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
  sockaddr_un address{};
  // The terminating NUL must fit too, since size() + 1 bytes are copied below.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool opened = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return opened;
}

}  // namespace

std::optional<std::string> DisplayThatCannotBeOpened(int argc, char** argv) {
  std::string platform = QtOption(argc, argv, "platform");
  if (platform.empty()) platform = Env("QT_QPA_PLATFORM");
  // a list of platforms falls back by itself; only the first is the choice
  platform = platform.substr(0, platform.find_first_of(":;"));
  const bool wayland_session = !Env("WAYLAND_DISPLAY").empty() && Env("XDG_SESSION_TYPE") == "wayland";
  if (platform == "wayland" || (platform.empty() && wayland_session)) {
    const std::string name = Env("WAYLAND_DISPLAY").empty() ? "wayland-0" : Env("WAYLAND_DISPLAY");
    if (WaylandSocketOpens(name)) return std::nullopt;
    return name;
  }
  if (platform != "xcb" && !platform.empty()) return std::nullopt;
  std::string display = QtOption(argc, argv, "display");
  if (display.empty()) display = Env("DISPLAY");
  if (XDisplayOpens(display)) return std::nullopt;
  // Empty, not nullopt, when neither the option nor DISPLAY names a display, so callers must test
  // for a value, not for text.
  return display;
}

}  // namespace zelfw
