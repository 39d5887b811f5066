/*
 * Holds the fixed table of virtual keys and looks rows up in it by their virtual key code. The
 * table is built at compile time and never changes, so lookups share no mutable state and need no
 * set-up. A row carries both ways of sending a key, by keysym or by position, and the modifier bit
 * that the key holds while down. A compile-time check refuses to build a table with rows left
 * empty.
 */
#include "platform/x11/key_table.hpp"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>

namespace platform::x11 {
namespace {

// clang-format off
constexpr std::array<VirtualKeyMapping, 95> kTable = {{
    // Letters and digits.
    {0x41, XK_a, 0x1E, 30, false, 0}, {0x42, XK_b, 0x30, 48, false, 0},
    {0x43, XK_c, 0x2E, 46, false, 0}, {0x44, XK_d, 0x20, 32, false, 0},
    {0x45, XK_e, 0x12, 18, false, 0}, {0x46, XK_f, 0x21, 33, false, 0},
    {0x47, XK_g, 0x22, 34, false, 0}, {0x48, XK_h, 0x23, 35, false, 0},
    {0x49, XK_i, 0x17, 23, false, 0}, {0x4A, XK_j, 0x24, 36, false, 0},
    {0x4B, XK_k, 0x25, 37, false, 0}, {0x4C, XK_l, 0x26, 38, false, 0},
    {0x4D, XK_m, 0x32, 50, false, 0}, {0x4E, XK_n, 0x31, 49, false, 0},
    {0x4F, XK_o, 0x18, 24, false, 0}, {0x50, XK_p, 0x19, 25, false, 0},
    {0x51, XK_q, 0x10, 16, false, 0}, {0x52, XK_r, 0x13, 19, false, 0},
    {0x53, XK_s, 0x1F, 31, false, 0}, {0x54, XK_t, 0x14, 20, false, 0},
    {0x55, XK_u, 0x16, 22, false, 0}, {0x56, XK_v, 0x2F, 47, false, 0},
    {0x57, XK_w, 0x11, 17, false, 0}, {0x58, XK_x, 0x2D, 45, false, 0},
    {0x59, XK_y, 0x15, 21, false, 0}, {0x5A, XK_z, 0x2C, 44, false, 0},
    {0x30, XK_0, 0x0B, 11, false, 0}, {0x31, XK_1, 0x02, 2, false, 0},
    {0x32, XK_2, 0x03, 3, false, 0},  {0x33, XK_3, 0x04, 4, false, 0},
    {0x34, XK_4, 0x05, 5, false, 0},  {0x35, XK_5, 0x06, 6, false, 0},
    {0x36, XK_6, 0x07, 7, false, 0},  {0x37, XK_7, 0x08, 8, false, 0},
    {0x38, XK_8, 0x09, 9, false, 0},  {0x39, XK_9, 0x0A, 10, false, 0},
    // Numeric keypad.
    {0x60, XK_KP_0, 0x52, 82, false, 0}, {0x61, XK_KP_1, 0x4F, 79, false, 0},
    {0x62, XK_KP_2, 0x50, 80, false, 0}, {0x63, XK_KP_3, 0x51, 81, false, 0},
    {0x64, XK_KP_4, 0x4B, 75, false, 0}, {0x65, XK_KP_5, 0x4C, 76, false, 0},
    {0x66, XK_KP_6, 0x4D, 77, false, 0}, {0x67, XK_KP_7, 0x47, 71, false, 0},
    {0x68, XK_KP_8, 0x48, 72, false, 0}, {0x69, XK_KP_9, 0x49, 73, false, 0},
    {0x6A, XK_KP_Multiply, 0x37, 55, false, 0}, {0x6B, XK_KP_Add, 0x4E, 78, false, 0},
    {0x6D, XK_KP_Subtract, 0x4A, 74, false, 0}, {0x6E, XK_KP_Decimal, 0x53, 83, false, 0},
    {0x6F, XK_KP_Divide, 0x35, 98, false, 0},
    // Editing and navigation.
    {0x0D, XK_Return, 0x1C, 28, false, 0},   {0x20, XK_space, 0x39, 57, false, 0},
    {0x1B, XK_Escape, 0x01, 1, false, 0},    {0x09, XK_Tab, 0x0F, 15, false, 0},
    {0x08, XK_BackSpace, 0x0E, 14, false, 0}, {0x2D, XK_Insert, 0x52, 110, false, 0},
    {0x2E, XK_Delete, 0x53, 111, false, 0},  {0x24, XK_Home, 0x47, 102, false, 0},
    {0x23, XK_End, 0x4F, 107, false, 0},     {0x21, XK_Prior, 0x49, 104, false, 0},
    {0x22, XK_Next, 0x51, 109, false, 0},    {0x25, XK_Left, 0x4B, 105, false, 0},
    {0x26, XK_Up, 0x48, 103, false, 0},      {0x27, XK_Right, 0x4D, 106, false, 0},
    {0x28, XK_Down, 0x50, 108, false, 0},
    // Function keys.
    {0x70, XK_F1, 0x3B, 59, false, 0},  {0x71, XK_F2, 0x3C, 60, false, 0},
    {0x72, XK_F3, 0x3D, 61, false, 0},  {0x73, XK_F4, 0x3E, 62, false, 0},
    {0x74, XK_F5, 0x3F, 63, false, 0},  {0x75, XK_F6, 0x40, 64, false, 0},
    {0x76, XK_F7, 0x41, 65, false, 0},  {0x77, XK_F8, 0x42, 66, false, 0},
    {0x78, XK_F9, 0x43, 67, false, 0},  {0x79, XK_F10, 0x44, 68, false, 0},
    {0x7A, XK_F11, 0x57, 87, false, 0}, {0x7B, XK_F12, 0x58, 88, false, 0},
    // Modifiers.
    {0xA0, XK_Shift_L, 0x2A, 42, false, ShiftMask},
    {0xA1, XK_Shift_R, 0x36, 54, false, ShiftMask},
    {0xA2, XK_Control_L, 0x1D, 29, false, ControlMask},
    {0xA3, XK_Control_R, 0x1D, 97, false, ControlMask},
    {0xA4, XK_Alt_L, 0x38, 56, false, Mod1Mask},
    {0xA5, XK_Alt_R, 0x38, 100, false, Mod1Mask},
    // Punctuation.
    {0xC0, XK_grave, 0x29, 41, true, 0},        {0xBD, XK_minus, 0x0C, 12, true, 0},
    {0xBB, XK_equal, 0x0D, 13, true, 0},        {0xDB, XK_bracketleft, 0x1A, 26, true, 0},
    {0xDD, XK_bracketright, 0x1B, 27, true, 0}, {0xDC, XK_backslash, 0x2B, 43, true, 0},
    {0xBA, XK_semicolon, 0x27, 39, true, 0},    {0xDE, XK_apostrophe, 0x28, 40, true, 0},
    {0xBC, XK_comma, 0x33, 51, true, 0},        {0xBE, XK_period, 0x34, 52, true, 0},
    {0xBF, XK_slash, 0x35, 53, true, 0},
}};
// clang-format on

constexpr bool every_row_filled() {
  // The array's size is fixed at 95, and rows missing from the initialiser would be filled with
  // zeros without an error. Such a row has vk 0 and fails here, while a row too many does not
  // compile; adding or removing a key therefore means changing the size too.
  for (const auto& m : kTable) {
    if (m.vk == 0 || m.keysym == 0) return false;
  }
  return true;
}
// Evaluated by the compiler, so an incomplete table stops the build and costs nothing at run time.
static_assert(every_row_filled());

}  // namespace

// Searches by vk alone, because scan codes repeat: 0x26 (Up) and 0x68 (keypad 8) both have scan
// code 0x48 and differ only in their evdev codes, 103 and 72. Modifiers have rows for the left and
// right keys, 0xA0 to 0xA5, but none for the codes without a side, so 0x10 gives null.
const VirtualKeyMapping* find_virtual_key(std::uint16_t vk) {
  for (const auto& m : kTable) {
    // The row lives as long as the program, so callers may keep the pointer and must not free it.
    // The first match wins; a second row with the same vk would never be reached.
    if (m.vk == vk) return &m;
  }
  return nullptr;
}

}  // namespace platform::x11
