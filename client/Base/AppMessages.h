#pragma once
// The numbers of the private messages the controller window (window id 0)
// takes and sends, and of its commands. Forms that post to the controller
// include this, not the controller itself.
#include "win32/Message.h"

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
constexpr UINT WM_UM_SWITCH_TRANSFER_VIEW = 1099;     // to the explorer (id 3)
constexpr UINT WM_UM_CLIPBOARD_WATCH_ON = 1105;
constexpr UINT WM_UM_CLIPBOARD_WATCH_OFF = 1106;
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

// The message window (id 4) and the explorer (id 3) and file windows (1, 2)
// it talks to. Payloads on the heap are freed by the receiver.
constexpr UINT WM_UM_SHOW_MSG_VIEW = 1026;          // message tab button -> its window: show the message view
constexpr UINT WM_UM_MSG_UNREAD = 1066;             // -> explorer: re-evaluate the message dot (wParam: records, unused)
constexpr UINT WM_UM_MSG_REMOVED = 1067;            // -> explorer: a message was deleted
constexpr UINT WM_UM_MSG_LIST_EMPTY = 1068;         // -> explorer: the message list became empty
constexpr UINT WM_UM_LOCATE_ITEM = 1069;            // -> file window: lParam heap Json {"XID": item id}
constexpr UINT WM_UM_DOWNLOAD_FROM_MESSAGE = 1070;  // -> company file window: lParam heap Json message record
constexpr UINT WM_UM_SELECT_SPACE = 1071;           // -> explorer: wParam 1 company, 0 personal
