#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: packages already present are skipped by apt-get.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libssl-dev libcrypto++-dev libsqlite3-dev sqlite3
  zlib1g-dev libminizip-dev libjsoncpp-dev
  libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libboost-date-time-dev libboost-serialization-dev
  liblog4cplus-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libpugixml-dev libnghttp2-dev
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev librsvg2-common
  libx11-dev libxext-dev libxrandr-dev libxtst-dev xvfb x11-utils fonts-wqy-zenhei openbox metacity xcompmgr
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev dbus-daemon libxfixes-dev
  openssl curl
  # The desktop's parts the display tests prove the program with: a real
  # XEmbed tray (trayer), a notification server (dunst) and an input method
  # (fcitx5, over XIM).
  trayer dunst fcitx5
  # Wayland sessions, where the program is an X client of the compositor's
  # XWayland: GNOME Shell (GNOME's default session) and weston, headless.
  gnome-shell weston xwayland
  # Tiling managers, which float a window only when it says it is a dialog
  # or cannot be resized: i3 on X11 and sway (headless, the program under
  # its XWayland; its screenshots through grim). The tests drive sway's seat
  # with a virtual pointer and keyboard of their own (Wayland's client
  # library, a US keymap compiled by xkbcommon).
  i3-wm sway grim libwayland-dev libxkbcommon-dev xkb-data
  zbar-tools clang-format
  # A real exFAT stick (exfat-fuse on a loop device) for the download
  # engines' tests, where the machine lets root mount one.
  exfat-fuse exfatprogs
  # Real reverse proxies in front of the stand-in, refusing large bodies on
  # HTTP/2 as they do (HAProxy's deny, Apache's mod_http2 with Require).
  haproxy apache2
  # A company's forward proxy asking for Digest or Basic credentials, or
  # signing users in by Kerberos (squid's negotiate_kerberos_auth, with MIT's
  # KDC and its tools on loopback: a realm of the test's own, kinit).
  squid krb5-kdc krb5-admin-server krb5-user
  # GSS-API and Kerberos headers: whether a ticket for the proxy is at hand
  # before Negotiate is let.
  libkrb5-dev
  # A real nginx in front of the stand-in answering 429 and 503 with
  # Retry-After for a while (a rate limit, an overload), or a maintenance
  # page of its own.
  nginx
  # A network of a test's own where the client's address changes under a
  # transfer and a firewall forgets open connections: network namespaces, a
  # veth pair and a shaped link (iproute2), the firewall (nftables).
  iproute2 nftables
  # Folders that write only in order, mounted for real: rclone's plain mount
  # and a FAT32 image through fusefat.
  rclone fusefat dosfstools
  # An encrypting folder that holds shorter names than 255 bytes (encfs),
  # for the names a folder cannot hold.
  encfs
  # A Samba share reached as a desktop reaches a Windows share: Samba's own
  # server on 127.0.0.1 and smbnetfs's FUSE mount of it.
  samba smbnetfs
  # The same share mounted the GNOME way: gvfsd with its smb backend and its
  # FUSE folder, mounted by `gio mount` on a session bus of the test's own.
  gvfs gvfs-daemons gvfs-backends gvfs-fuse libglib2.0-bin
  # Disks on loop images, for downloads that must survive a power cut (ext4,
  # xfs, btrfs) and folders that cannot be written (a squashfs, a read-only
  # btrfs snapshot).
  e2fsprogs xfsprogs btrfs-progs squashfs-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
