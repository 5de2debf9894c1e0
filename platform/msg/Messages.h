#pragma once
// Window handles, message parameters and the window messages the program uses.
#include <cstdint>

namespace msg {

// A window handle: a 32-bit number issued by CreateTarget; 0 is no window.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
// Wide enough to carry a pointer, as the program hands records through lParam.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;

// Posted by a worker thread to its dialog when its work has ended.
constexpr UINT WM_WORK_FINISHED = WM_USER + 16;
// Posted once to the main frame after start-up (same number, other window).
constexpr UINT WM_APP_STARTUP_WORK = WM_USER + 16;
// One EML item handed over by the folder scanner, always sent.
constexpr UINT WM_EML_ITEM = WM_USER + 18;
constexpr WPARAM EML_ITEM_READY = 1060;
// A notice of the target-folder preload, sent to its notice window.
constexpr UINT WM_NETWORK_NOTICE = WM_USER + 0x51;
constexpr WPARAM NETWORK_NOTICE_SHOW = 1138;
constexpr WPARAM NETWORK_NOTICE_CLEAR = 1139;

}  // namespace msg
