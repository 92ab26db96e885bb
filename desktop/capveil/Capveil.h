#pragma once
// The screen-capture guard a document preview holds while it is open.
//
// Capveil_HookAllApps: the capture blocker's one call. (1, 0) asks that no
// program may capture the screen, (0, 0) ends that; non-zero means done.
// The desktops this program runs on give no program a way to stop another
// one's screen capture, so this blocker keeps count of the previews that
// asked and always answers success: the preview window stays usable, and a
// build for a desktop that can block capture fills it in here.
//
// The PrintScreen hot key: one window of the process holds a key at a time
// (a second claim of the same key and modifiers fails until the holder lets
// it go or its window goes), so two previews never both believe they hold it.
#include "kernel/Message.h"

extern "C" int Capveil_HookAllApps(int enable, int reserved);

namespace capveil {

constexpr UINT kVkSnapshot = 0x2C;  // the PrintScreen key

// True while at least one (1, 0) call is not yet matched by a (0, 0) call.
bool IsCaptureBlocked();

// Claims the key for `hwnd` under `id`; false when another window (or the
// same window under another id) holds it, or hwnd is no window.
bool RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
// Lets the key of (hwnd, id) go; false when that window held none under id.
bool UnregisterHotKey(HWND hwnd, int id);

}  // namespace capveil
