#pragma once
// The numbers of the private messages the controller window (window id 0)
// takes and sends, and of its commands. Forms that post to the controller
// include this, not the controller itself.
//
// "lParam a heap X" below means the message carries an X as its payload:
// posted with PostPayload (or a WindowAnswer) and taken in the handler with
// TakePayload<X> (kernel/MessagePayload.h); the kernel frees a payload that no
// handler takes.
#include "kernel/Message.h"

constexpr UINT WM_UM_LOGIN = 1038;
constexpr UINT WM_UM_RELOGIN_MSG_VIEW = 1062;  // to the message window (id 4) after a repeated login
constexpr UINT WM_UM_TRANSFER_SERVICE_READY = 1082;
constexpr UINT WM_UM_TOKEN_WILL_EXPIRE = 1089;
constexpr UINT WM_UM_RELOGIN = 1101;
constexpr UINT WM_UM_WELCOME_CHECK = 1102;
constexpr UINT WM_UM_LOGIN_DONE = 1103;
constexpr UINT WM_UM_RESTART_APP = 1078;
constexpr UINT WM_UM_UPDATE_AVAILABLE = 1079;
constexpr UINT WM_UM_NO_UPDATE = 1080;
constexpr UINT WM_UM_UPDATE_URL_EMPTY = 1081;
constexpr UINT WM_UM_TRANSFER_ACCOUNT_SWITCH = 1084;  // to the transfer window (id 5)
constexpr UINT WM_UM_MSG_RESET = 1085;                // to the message window (id 4)
constexpr UINT WM_UM_SHOW_WELCOME = 1093;             // to the explorer (id 3)
constexpr UINT WM_UM_SHOW_CERTIFICATION = 1094;       // to the explorer (id 3)
constexpr UINT WM_UM_SWITCH_TRANSFER_VIEW = 1099;     // to the explorer (id 3)
constexpr UINT WM_UM_CLIPBOARD_WATCH_ON = 1105;
constexpr UINT WM_UM_CLIPBOARD_WATCH_OFF = 1106;
// To the explorer (id 3): the operations daemon announced itself and now
// holds the session; listings asked of it before then are made again.
constexpr UINT WM_UM_DAEMON_READY = 1130;
// File windows (ids 1 and 2), posted by their file-view control; lParam, when
// not 0, is a heap record that the window takes over (TakeAsyncCallResult).
constexpr UINT WM_UM_FILEVIEW_PAGE = 1043;     // one page of a folder or of the public roots
constexpr UINT WM_UM_ASYNC_CALL_DONE = 1044;   // one item operation's answer, one search page
constexpr UINT WM_UM_REFRESH_TOOLBAR = 1045;   // the selection changed
constexpr UINT WM_UM_LIST_LOAD_BEGIN = 1047;   // a listing or a batch starts
constexpr UINT WM_UM_LIST_LOAD_END = 1048;     // and ended
constexpr UINT WM_UM_SUB_FILES = 1076;         // one sub-files page: lParam a heap std::vector<CairnInfoPtr>
constexpr UINT WM_UM_ROOT_LIST_LOADED = 1088;  // every page of the public roots arrived
// The details dialog -> a file window: open the folder that lParam, a heap
// CairnInfo the window takes over (TakePayload<CairnInfo>), describes.
constexpr UINT WM_UM_VIEW_ITEM_IN_FILEVIEW = 1072;
// To the explorer (id 3): a revisited sub-files page outgrew itself; paging
// starts again.
constexpr UINT WM_UM_SUB_FILES_RESET = 1075;
// Sent to the controller: 1 while the desktop shows the program's tray icon
// (a closed explorer can come back from it), else 0.
constexpr UINT WM_UM_TRAY_ICON_SHOWN = 1170;
// Posted to the controller when the desktop's tray took the icon away.
constexpr UINT WM_UM_TRAY_ICON_GONE = 1171;
// The desktop's clipboard changed (posted by the clipboard watch).
constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
// Controller commands (WM_COMMAND, low word).
constexpr UINT ID_CMD_OK = 1;
constexpr UINT ID_CMD_CANCEL = 2;  // the exit sequence
constexpr UINT ID_CMD_SERVER_ADDRESS = 1037;
constexpr UINT ID_CMD_QUIT = 1114;
constexpr UINT ID_CMD_SHOW_MAIN = 1115;
constexpr UINT ID_CMD_OPEN_ACCOUNT_PAGE = 1116;
constexpr UINT ID_CMD_ABOUT = 1117;
constexpr UINT ID_CMD_CHECK_UPDATE = 1118;
constexpr UINT ID_CMD_OPEN_DOWNLOAD_DIR = 1119;
constexpr UINT ID_CMD_EXPORT_LOGS = 1120;
constexpr UINT ID_CMD_OPEN_FEEDBACK_PAGE = 1121;
constexpr UINT ID_CMD_OPEN_ARCHIVE_PAGE = 1122;
constexpr UINT ID_CMD_SETTINGS = 1123;
constexpr UINT ID_CMD_SWITCH_ACCOUNT = 1124;

// ---- the transfer window (id 5) and the windows it talks to
constexpr UINT WM_UM_TF_BADGE_CLICK = 1025;   // badge -> explorer (id 3)
constexpr UINT WM_UM_SELECTION_COUNT = 1046;  // -> explorer (id 3), wParam the count
constexpr UINT WM_UM_TF_COUNT = 1051;         // transfer window -> explorer (id 3), wParam the task count
// An upload finished: to the file window of its space (id 1 personal, id 2
// company); lParam a CairnInfo of the new item as the transfer recorded it
// (ids, name, kind, space, version, digest, size, times), which the receiver
// takes over (TakePayload<CairnInfo>).
constexpr UINT WM_UM_TF_UPLOAD_FINISHED = 1052;
constexpr UINT WM_UM_LOCATE_ITEM = 1069;           // -> file window (id 1, 2), lParam heap Json::Value {"XID"}
constexpr UINT WM_UM_SELECT_SPACE = 1071;          // -> explorer (id 3), wParam 1 company, 0 personal
constexpr UINT WM_UM_TF_SELECT_TAB = 1100;         // -> transfer window (id 5), wParam 0, 1, 2
constexpr UINT WM_UM_TF_COMPLETED_REMOVED = 1034;  // a completed line deleted -> transfer window (id 5)
constexpr UINT WM_UM_TF_ALL_COMMAND = 1035;  // the "all" buttons -> transfer window, wParam 0 pause, 1 start, 2 cancel
// The transfer window's menu commands (WM_COMMAND, low word).
constexpr UINT ID_CMD_TF_PAUSE = 1145;
constexpr UINT ID_CMD_TF_START = 1146;
constexpr UINT ID_CMD_TF_FIRST = 1147;
constexpr UINT ID_CMD_TF_DELETE = 1148;
constexpr UINT ID_CMD_TF_OPEN_DIR = 1149;
constexpr UINT ID_CMD_TF_OPEN_IN_LIST = 1150;

// ---- the file windows (ids 1 and 2) and what they post
// Local files dropped on a file window: lParam a heap DroppedPaths
// (FileViewDropTarget.h), taken by the window (freed by the kernel when
// undelivered).
constexpr UINT WM_UM_FILES_DROPPED = 1049;
// An item changed elsewhere (an online edit): lParam a heap CairnInfo.
constexpr UINT WM_UM_ITEM_CHANGED = 1061;
// Going to an item (WM_UM_VIEW_ITEM_IN_FILEVIEW): the ancestors of the item
// are known; lParam a heap jump record.
constexpr UINT WM_UM_VIEW_ITEM_READY = 1073;
// The folder state after a folder change: lParam a heap pair of ints.
constexpr UINT WM_UM_FOLDER_STATE = 1074;
// To the explorer (id 3): wParam the number of items of a sub-files page.
constexpr UINT WM_UM_SUB_FILE_COUNT = 1077;
// Go to the folder holding an item and select it; lParam a heap CairnInfo.
constexpr UINT WM_UM_VIEW_AND_SELECT_ITEM = 1104;
constexpr UINT WM_UM_VIEW_AND_SELECT_READY = 1107;
// An online edit ended: lParam a heap uint64_t item id.
constexpr UINT WM_UM_OPEN_FINISHED = 1111;
// A file window's check of the local working copy before an edit: lParam a
// heap OpenCheckRecord (FileViewWnd.h), or 0 when it could not be made.
constexpr UINT WM_UM_OPEN_CHECKED = 1110;
// The answer of a file window's lock check of its selection: wParam the
// toolbar generation it was asked for, lParam 1 when another user holds the lock.
constexpr UINT WM_UM_SELECTION_LOCK_STATE = 1112;
// A file window asked the file service for an item an upload or an edit
// changed: lParam a heap ItemDescribedRecord (FileViewWnd.h).
constexpr UINT WM_UM_ITEM_DESCRIBED = 1161;
// The answer of a file window's lock check behind its item menu: wParam the
// right click it was asked for, lParam 1 when another user holds the lock.
constexpr UINT WM_UM_MENU_LOCK_STATE = 1162;
// The lock check before a file opens: lParam a heap OpenLockRecord (FileViewWnd.h).
constexpr UINT WM_UM_OPEN_LOCK_CHECKED = 1163;
// A public root made on the server (or refused): lParam a heap
// PublicRootRecord (AsyncCallResult.h).
constexpr UINT WM_UM_PUBLIC_ROOT_MADE = 1164;
// A file window's download request was answered by the transfer service (a
// refusal comes besides as WM_UM_ASYNC_CALL_DONE): the wait shown ends.
constexpr UINT WM_UM_DOWNLOAD_SENT = 1165;
// The file window's command: paste (WM_COMMAND, low word).
constexpr UINT ID_CMD_FILEVIEW_PASTE = 57637;
constexpr UINT ID_CMD_FILEVIEW_RENAME = 1127;
// Sent by a file window's drop target to its window: the effect of a drop at
// a client point (lParam MAKELPARAM(x, y)); wParam 1 for a drag of the
// program's own items.
constexpr UINT WM_UM_DROP_EFFECT = 1113;

// ---- the message window (id 4) and the windows it talks to (it also sends
// WM_UM_LOCATE_ITEM and WM_UM_SELECT_SPACE above). Heap payloads are taken by the receiver.
constexpr UINT WM_UM_SHOW_MSG_VIEW = 1026;   // message tab button -> its window: show the message view
constexpr UINT WM_UM_MSG_UNREAD = 1066;      // -> explorer: re-evaluate the message dot (wParam: records, unused)
constexpr UINT WM_UM_MSG_REMOVED = 1067;     // -> explorer: a message was deleted
constexpr UINT WM_UM_MSG_LIST_EMPTY = 1068;  // -> explorer: the message list became empty
constexpr UINT WM_UM_DOWNLOAD_FROM_MESSAGE = 1070;  // -> company file window: lParam heap Json message record
