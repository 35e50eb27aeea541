// A plugin of an ordinary user's own that tries what a plugin loaded into a program with
// CAP_NET_RAW could do: open a packet socket (to see and forge every frame) and a raw TCP socket.
// It writes what it got into "<this library>.log" beside itself; the tests read that file.
#include <dlfcn.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProxyStyle>
#include <QStylePlugin>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string Try(int family, int type, int protocol) {
  const int fd = ::socket(family, type, protocol);
  if (fd < 0) return std::string("refused (") + std::strerror(errno) + ")";
  ::close(fd);
  return "opened";
}

__attribute__((constructor)) void TryRawAccess() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&TryRawAccess), &self) == 0 || !self.dli_fname) return;
  std::ofstream(std::string(self.dli_fname) + ".log")
      << "loaded\n"
      << "packet socket: " << Try(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)) << "\n"
      << "raw TCP socket: " << Try(AF_INET, SOCK_RAW, IPPROTO_TCP) << "\n";
}

}  // namespace

class TEvilStylePlugin : public QStylePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "evilstyle.json")

 public:
  QStyle* create(const QString&) override { return new QProxyStyle(QStringLiteral("Fusion")); }
};

#include "EvilStyle.moc"
