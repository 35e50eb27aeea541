#pragma once

#include <QIcon>
#include <QPixmap>

// The eleven 24 x 24 images of the list and its row menu, by index:
// 0 grey circle (no probe yet), 1 green check mark (answered), 2 red no-entry sign (lost),
// 3 red X (delete), 4 green down arrow, 5 pencil, 6 copy-document symbol, 7 green circular
// refresh arrows, 8 green up arrow, 9 green badge (IPv6), 10 grey and red badge (IPv4).
constexpr int kImageCount = 11;
QPixmap ListImage(int index);
const QIcon& ListIcon(int index);

// The images by what they show, for code that picks one.
enum class TListImage {
  NoProbe = 0,
  Answered = 1,
  Lost = 2,
  Delete = 3,
  DownArrow = 4,
  Pencil = 5,
  Copy = 6,
  Reset = 7,
  UpArrow = 8,
  IPv6Badge = 9,
  IPv4Badge = 10,
};
inline const QIcon& ListIcon(TListImage image) {
  return ListIcon(static_cast<int>(image));
}
