/*
 * Fetches a tiling manager's container tree as JSON by running its message tool, and searches that
 * tree for one X window. The text ReadTilingTree returns is meant for FindTiledWindow, whose
 * result Describe turns into words. An unparsable tree and an absent window both come back as no
 * value.
 */
#include "TilingTree.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ChildProcess.h"

namespace testsupport {

namespace {

std::optional<TiledWindow> Find(const Json::Value& node, unsigned long xid, bool floating) {
  if (!node.isObject()) return std::nullopt;
  const Json::Value& window = node["window"];
  if (window.isIntegral() && window.asUInt64() == xid) {
    TiledWindow w;
    w.floating = floating;
    const Json::Value& rect = node["rect"];
    const Json::Value& inside = node["window_rect"];
    w.x = rect["x"].asInt();
    w.y = rect["y"].asInt();
    w.width = rect["width"].asInt();
    w.height = rect["height"].asInt();
    // window_rect is relative to the container, so a container at x 100 with an inner x of 2 has
    // its content at 102.
    w.contentX = w.x + inside["x"].asInt();
    w.contentY = w.y + inside["y"].asInt();
    w.contentWidth = inside["width"].asInt();
    w.contentHeight = inside["height"].asInt();
    return w;
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    const Json::Value& children = node[list];
    if (!children.isArray()) continue;
    // Below a floating_nodes list everything counts as floating, even containers listed under a
    // nodes array further down.
    const bool inFloating = floating || std::string(list) == "floating_nodes";
    for (const auto& child : children)
      if (auto found = Find(child, xid, inFloating)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TiledWindow> FindTiledWindow(const std::string& treeJson, unsigned long xid) {
  Json::Value tree;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(treeJson.data(), treeJson.data() + treeJson.size(), &tree, &errors)) return std::nullopt;
  return Find(tree, xid, false);
}

std::string ReadTilingTree(const std::string& messageTool, const std::string& socket) {
  const std::string tool = InstalledProgram(messageTool);
  if (tool.empty() || socket.empty()) return std::string();
  ChildProcess msg({tool, "-s", socket, "-t", "get_tree"});
  std::string text, line;
  while (msg.ReadLine(line, std::chrono::seconds(10))) text += line + "\n";
  // Text already read is dropped when the tool does not exit with 0.
  if (msg.Wait(std::chrono::seconds(10)) != 0) return std::string();
  return text;
}

std::string Describe(const std::optional<TiledWindow>& w) {
  if (!w) return "not in the manager's tree";
  return std::to_string(w->contentWidth) + "x" + std::to_string(w->contentHeight) + " at " +
         std::to_string(w->contentX) + "," + std::to_string(w->contentY) + ", " + (w->floating ? "floating" : "tiled");
}

}  // namespace testsupport
