#pragma once
// The file window's commands (WM_COMMAND, low word): the menus post them,
// the tool bar, the keys and the views' notifications lead to them.
#include "kernel/Message.h"

namespace fvcmd {
constexpr UINT kOpen = 1125;
constexpr UINT kDelete = 1126;
constexpr UINT kRename = 1127;
constexpr UINT kDownload = 1128;
constexpr UINT kLock = 1129;
constexpr UINT kCopy = 1130;
constexpr UINT kCut = 1131;
constexpr UINT kSubscribe = 1132;
constexpr UINT kUnsubscribe = 1133;
constexpr UINT kShareMembers = 1134;
constexpr UINT kDetails = 1135;
constexpr UINT kDownloadToDesktop = 1136;
constexpr UINT kDownloadToFolder = 1137;
constexpr UINT kShareLink = 1138;
constexpr UINT kHistory = 1139;
constexpr UINT kRefresh = 1140;
constexpr UINT kUpload = 1141;
constexpr UINT kSortByName = 1142;
constexpr UINT kSortBySize = 1143;
constexpr UINT kSortByTime = 1144;
constexpr UINT kNewFolder = 57600;
constexpr UINT kPaste = 57637;
}  // namespace fvcmd
