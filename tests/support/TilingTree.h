#pragma once
// What a tiling manager (i3 on X11, sway on Wayland) says of a window it
// keeps: both answer GET_TREE over their IPC with the same JSON tree of
// containers, an X client's container naming its X window ("window").
#include <optional>
#include <string>

namespace testsupport {

struct TiledWindow {
  bool floating = false;  // in a workspace's floating containers, not in its tiles
  // The container's place on the screen (with the manager's border and
  // title), and the window's own place inside it.
  int x = 0, y = 0, width = 0, height = 0;
  int contentX = 0, contentY = 0, contentWidth = 0, contentHeight = 0;
};

// The container of the X window `xid` in a GET_TREE answer; none when the
// tree does not hold it (or the answer is no tree).
std::optional<TiledWindow> FindTiledWindow(const std::string& treeJson, unsigned long xid);

// The tree of the manager whose IPC socket is `socket`, read with its own
// message tool (`i3-msg` or `swaymsg`); empty when it did not answer.
std::string ReadTilingTree(const std::string& messageTool, const std::string& socket);

// "WxH at X,Y, floating|tiled" of a window's container, or "not in the
// manager's tree", for a failure's message.
std::string Describe(const std::optional<TiledWindow>& w);

}  // namespace testsupport
