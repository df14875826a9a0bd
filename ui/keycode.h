// Key codes: the 32-bit value the loop records for every keyboard and
// mouse-button message.
//
//   bits 0..7   key number (virtual-key numbering below) or mouse button code
//   bit  8      Shift (0x100)      bit 9  Ctrl (0x200)     bit 10 Alt (0x400)
//   bit  11     extended key (0x800)
//   bit  12     Caps Lock on (0x1000)  bit 13 Num Lock on (0x2000)
//   bit  14     Scroll Lock on (0x4000) bit 15 Insert toggled on (0x8000)
//
// CurrentKeyCode() hands programs only the low 11 bits (key or button,
// Shift, Ctrl, Alt), so the extended bit and the lock bits never reach them:
// Insert reads 0x2D, Delete 0x2E and Ctrl+Enter 0x20D.
//
// Constant data; safe from any thread.
#pragma once

#include <cstdint>

namespace sums::ui {

using KeyCode = std::uint32_t;

namespace key {
// Modifier and lock bits.
inline constexpr KeyCode Shift = 0x100;
inline constexpr KeyCode Ctrl = 0x200;
inline constexpr KeyCode Alt = 0x400;
inline constexpr KeyCode Extended = 0x800;
inline constexpr KeyCode CapsLockOn = 0x1000;
inline constexpr KeyCode NumLockOn = 0x2000;
inline constexpr KeyCode ScrollLockOn = 0x4000;
inline constexpr KeyCode InsertOn = 0x8000;
// What CurrentKeyCode() keeps.
inline constexpr KeyCode ProgramMask = 0x7FF;

// Mouse buttons.
inline constexpr KeyCode MouseLeft = 0x01;
inline constexpr KeyCode MouseRight = 0x02;
inline constexpr KeyCode MouseCenter = 0x03;
inline constexpr KeyCode MouseLeft2 = 0x05;  // double clicks
inline constexpr KeyCode MouseRight2 = 0x06;
inline constexpr KeyCode MouseCenter2 = 0x07;
inline constexpr KeyCode MouseLeftUp = 0x81;
inline constexpr KeyCode MouseRightUp = 0x82;
inline constexpr KeyCode MouseCenterUp = 0x83;

// Key numbers.
inline constexpr KeyCode Backspace = 0x08;
inline constexpr KeyCode Tab = 0x09;
inline constexpr KeyCode Enter = 0x0D;
inline constexpr KeyCode Pause = 0x13;
inline constexpr KeyCode Escape = 0x1B;
inline constexpr KeyCode Space = 0x20;
inline constexpr KeyCode PageUp = 0x21;
inline constexpr KeyCode PageDown = 0x22;
inline constexpr KeyCode End = 0x23;
inline constexpr KeyCode Home = 0x24;
inline constexpr KeyCode Left = 0x25;
inline constexpr KeyCode Up = 0x26;
inline constexpr KeyCode Right = 0x27;
inline constexpr KeyCode Down = 0x28;
inline constexpr KeyCode Insert = 0x2D;
inline constexpr KeyCode Delete = 0x2E;
inline constexpr KeyCode Digit0 = 0x30;   // '0'..'9' are 0x30..0x39
inline constexpr KeyCode LetterA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr KeyCode Pad0 = 0x60;     // keypad 0..9 are 0x60..0x69
inline constexpr KeyCode PadMultiply = 0x6A;
inline constexpr KeyCode PadPlus = 0x6B;
inline constexpr KeyCode PadMinus = 0x6D;
inline constexpr KeyCode PadPoint = 0x6E;
inline constexpr KeyCode PadDivide = 0x6F;
inline constexpr KeyCode F1 = 0x70;  // F1..F12 are 0x70..0x7B
inline constexpr KeyCode Semicolon = 0xBA;
inline constexpr KeyCode Equal = 0xBB;
inline constexpr KeyCode Comma = 0xBC;
inline constexpr KeyCode Minus = 0xBD;
inline constexpr KeyCode Period = 0xBE;
inline constexpr KeyCode Slash = 0xBF;
}  // namespace key

}  // namespace sums::ui
