/*
 * Drives the X server as a user would, over one xcb connection and the root of the display's
 * screen, both set by the constructor. Windows are found through window-manager properties, and
 * pixels are read from the root. Pointer input goes out as hand-built XTEST FakeInput requests.
 * Those requests are only buffered, so MovePointer waits on a round trip and Click flushes.
 */
#include "XScreen.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Each xcb reply is allocated with malloc and belongs to the caller; this owner frees it, and
// holds null when the request failed.
template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
TReply<T> Own(T* reply) {
  return TReply<T>(reply, &std::free);
}

// XTEST FakeInput (minor opcode 2), laid out as the protocol has it; the library of the
// extension is not needed for one request.
xcb_extension_t xtestExtension = {"XTEST", 0};
struct TFakeInputRequest {
  uint8_t MajorOpcode, MinorOpcode;
  uint16_t Length;
  uint8_t Type, Detail, Pad0[2];
  uint32_t Time, root;
  uint8_t Pad1[8];
  int16_t RootX, RootY;
  uint8_t Pad2[7], DeviceId;
};
// The request must be exactly the protocol's 36 bytes, nine 4-byte units, with no compiler
// padding.
static_assert(sizeof(TFakeInputRequest) == 36);

}  // namespace

TXScreen::TXScreen() {
  int screenNumber = 0;
  FConnection = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns a connection object even when it fails, so it must still be disconnected.
  if (xcb_connection_has_error(FConnection)) {
    xcb_disconnect(FConnection);
    throw std::runtime_error("cannot connect to the X display");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
  // xcb_connect reports the screen its display string names, such as 1 for ":0.1"; the roots are
  // walked to reach it.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  FRoot = screens.data->root;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(FConnection, &xtestExtension);
  if (xtest == nullptr || !xtest->present) {
    xcb_disconnect(FConnection);
    throw std::runtime_error("the X server has no XTEST extension");
  }
}

TXScreen::~TXScreen() {
  xcb_disconnect(FConnection);
}

uint32_t TXScreen::Atom(const char* name) {
  const auto reply = Own(xcb_intern_atom_reply(
      FConnection, xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

uint32_t TXScreen::FindWindow(pid_t pid, const std::string& titlePrefix) {
  const uint32_t clientList = Atom("_NET_CLIENT_LIST"), wmPid = Atom("_NET_WM_PID"),
                 wmName = Atom("_NET_WM_NAME"), utf8 = Atom("UTF8_STRING");
  const auto clients = Own(xcb_get_property_reply(
      FConnection, xcb_get_property(FConnection, 0, FRoot, clientList, XCB_ATOM_WINDOW, 0, 4096),
      nullptr));
  if (!clients) return 0;
  const auto* windows = static_cast<const uint32_t*>(xcb_get_property_value(clients.get()));
  // Lengths are in bytes, so dividing by 4 counts window ids; at most 4096 are read, as requested.
  const int count = xcb_get_property_value_length(clients.get()) / 4;
  for (int i = 0; i < count; ++i) {
    const auto owner = Own(xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, windows[i], wmPid, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!owner || xcb_get_property_value_length(owner.get()) != 4 ||
        *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) !=
            static_cast<uint32_t>(pid)) {
      continue;
    }
    const auto name = Own(xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, windows[i], wmName, utf8, 0, 256), nullptr));
    if (!name) continue;
    const std::string title(static_cast<const char*>(xcb_get_property_value(name.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    // Matches titles that start with the prefix; only the first 1024 bytes of a name are fetched.
    if (title.rfind(titlePrefix, 0) == 0) return windows[i];
  }
  return 0;
}

TXScreen::TPoint TXScreen::Origin(uint32_t window) {
  const auto reply = Own(xcb_translate_coordinates_reply(
      FConnection, xcb_translate_coordinates(FConnection, window, FRoot, 0, 0), nullptr));
  if (!reply) throw std::runtime_error("the window is gone");
  return {reply->dst_x, reply->dst_y};
}

void TXScreen::FakeInput(uint8_t type, uint8_t detail, TPoint at) {
  TFakeInputRequest request{};
  request.Type = type;
  request.Detail = detail;
  request.root = FRoot;
  request.RootX = static_cast<int16_t>(at.x);
  request.RootY = static_cast<int16_t>(at.y);
  // xcb_send_request may write to the two iovecs before the one it is given, so the request starts
  // at parts[2]; parts[3] is empty padding.
  iovec parts[4];
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  // Two iovecs, XTEST minor opcode 2, no reply; xcb fills in the major opcode and the length.
  const xcb_protocol_request_t header = {2, &xtestExtension, 2, 1};
  xcb_send_request(FConnection, 0, parts + 2, &header);
}

void TXScreen::MovePointer(TPoint at) {
  FakeInput(XCB_MOTION_NOTIFY, 0, at);
  // A round trip: the server has moved the pointer when it answers.
  std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
}

void TXScreen::Click() {
  FakeInput(XCB_BUTTON_PRESS, 1, {});
  FakeInput(XCB_BUTTON_RELEASE, 1, {});
  // Both requests wait in xcb's buffer until this flush, and no reply is awaited.
  xcb_flush(FConnection);
}

std::vector<uint8_t> TXScreen::Grab(TPoint at, int width, int height) {
  const auto image = Own(xcb_get_image_reply(
      FConnection,
      xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, static_cast<int16_t>(at.x),
                    static_cast<int16_t>(at.y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), ~0u),
      nullptr));
  // An empty vector means the server answered with an error.
  if (!image) return {};
  const uint8_t* data = xcb_get_image_data(image.get());
  return {data, data + xcb_get_image_data_length(image.get())};
}
