# `cpack -G DEB` in a build directory makes halvoro_<version>-1_<arch>.deb from the install rules.
# Its dependencies are what dpkg-shlibdeps finds the executable linked against (Debian's runtime
# packages of Qt, libxcb and the C++ library), so the package installs with apt-get from Debian's
# archive alone. It gives the program no capability: see README.md, "Letting the program send ICMP".
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvoro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Halvoro developers <halvoro@halvoro.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the program and of what only a package holds (data/: changelog, copyright).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://halvoro.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese; without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# setcap, for the one opt-in step where raw sockets are the only way (README.md).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop monitor of network latency and loss
Halvoro pings many hosts or IPv4/IPv6 addresses at once, each with a name and
a group, and shows for each the requests sent and lost, the loss rate and the
latest, minimum, maximum and average round-trip time in a grouped list. A
small chart shows a host's recent latency history. The window is in Chinese.
.
It sends ICMP echo requests on unprivileged datagram sockets where
net.ipv4.ping_group_range allows them; elsewhere the administrator may give
the program cap_net_raw, which it uses only to open its raw sockets before
it drops every privilege.")
include(CPack)
