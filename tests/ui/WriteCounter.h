/*
 * Counts inotify close-after-write and moved-in events for names in one directory. Each Count call
 * drains the whole queue but tallies only the name asked for, so events for other names read then
 * are dropped and a later Count of those names misses them.
 */
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

// Counts the times a file of the directory is written or replaced.
class TWriteCounter {
 public:
  explicit TWriteCounter(const std::string& directory)
      : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(FFd, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~TWriteCounter() { close(FFd); }
  int Count(const std::string& name) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(FFd, buffer, sizeof buffer);
      // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends.
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) ++FCounts[name];
        // Each record is the fixed header followed by len bytes of padded name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return FCounts[name];
  }

 private:
  int FFd;
  std::map<std::string, int> FCounts;
};
