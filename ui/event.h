// Event numbers, internal message numbers and their printed names.
//
// An event is an unsigned number in one of three ranges: control events
// 0x01..0x1E (they always concern one control), 0x101 (a control received the
// focus) and window events from 0x201 (the window as a whole). 0 means "no
// event". Inside the runtime an event travels as a message numbered event +
// 0x1400; the runtime's own notifications between controls and windows use
// numbers from 0x2401 and never reach a loop body.
//
// Everything here is constant data; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace sums::ui {

using EventNumber = std::uint32_t;

// Message number = event number + kMessageBase.
inline constexpr std::uint32_t kMessageBase = 0x1400;

namespace event {
// Control events.
inline constexpr EventNumber Accepted = 0x01;
inline constexpr EventNumber NewSelection = 0x02;
inline constexpr EventNumber ScrollUp = 0x03;
inline constexpr EventNumber ScrollDown = 0x04;
inline constexpr EventNumber PageUp = 0x05;
inline constexpr EventNumber PageDown = 0x06;
inline constexpr EventNumber ScrollTop = 0x07;
inline constexpr EventNumber ScrollBottom = 0x08;
inline constexpr EventNumber Locate = 0x09;
inline constexpr EventNumber MouseUp = 0x0A;
inline constexpr EventNumber MouseIn = 0x0B;
inline constexpr EventNumber MouseOut = 0x0C;
inline constexpr EventNumber MouseMove = 0x0D;
inline constexpr EventNumber VBXevent = 0x0E;
inline constexpr EventNumber AlertKey = 0x0F;
inline constexpr EventNumber PreAlert = 0x10;
inline constexpr EventNumber Dragging = 0x11;
inline constexpr EventNumber Drag = 0x12;
inline constexpr EventNumber Drop = 0x13;
inline constexpr EventNumber ScrollDrag = 0x14;
inline constexpr EventNumber TabChanging = 0x15;
inline constexpr EventNumber Expanding = 0x16;
inline constexpr EventNumber Contracting = 0x17;
inline constexpr EventNumber Expanded = 0x18;
inline constexpr EventNumber Contracted = 0x19;
inline constexpr EventNumber Rejected = 0x1A;
inline constexpr EventNumber DroppingDown = 0x1B;
inline constexpr EventNumber DroppedDown = 0x1C;
inline constexpr EventNumber ScrollTrack = 0x1D;
inline constexpr EventNumber ColumnResize = 0x1E;
// Focus event.
inline constexpr EventNumber Selected = 0x101;
// Window events (there is no 0x207).
inline constexpr EventNumber CloseWindow = 0x201;
inline constexpr EventNumber CloseDown = 0x202;
inline constexpr EventNumber OpenWindow = 0x203;
inline constexpr EventNumber OpenFailed = 0x204;
inline constexpr EventNumber LoseFocus = 0x205;
inline constexpr EventNumber GainFocus = 0x206;
inline constexpr EventNumber Suspend = 0x208;
inline constexpr EventNumber Resume = 0x209;
inline constexpr EventNumber Notify = 0x20A;
inline constexpr EventNumber Timer = 0x20B;
inline constexpr EventNumber DDErequest = 0x20C;
inline constexpr EventNumber DDEadvise = 0x20D;
inline constexpr EventNumber DDEdata = 0x20E;
inline constexpr EventNumber DDEexecute = 0x20F;
inline constexpr EventNumber DDEpoke = 0x210;
inline constexpr EventNumber DDEclosed = 0x211;
inline constexpr EventNumber Move = 0x220;
inline constexpr EventNumber Size = 0x221;
inline constexpr EventNumber Restore = 0x222;
inline constexpr EventNumber Maximize = 0x223;
inline constexpr EventNumber Iconize = 0x224;
inline constexpr EventNumber Completed = 0x225;
inline constexpr EventNumber Moved = 0x230;
inline constexpr EventNumber Sized = 0x231;
inline constexpr EventNumber Restored = 0x232;
inline constexpr EventNumber Maximized = 0x233;
inline constexpr EventNumber Iconized = 0x234;
inline constexpr EventNumber Docked = 0x235;
inline constexpr EventNumber UnDocked = 0x236;
inline constexpr EventNumber BuildFile = 0x240;
inline constexpr EventNumber BuildKey = 0x241;
inline constexpr EventNumber BuildDone = 0x242;
}  // namespace event

// Runtime notifications (internal message numbers; never seen by a body).
namespace message {
inline constexpr std::uint32_t QuerySetUse = 0x2401;
inline constexpr std::uint32_t QuerySelected = 0x2402;
inline constexpr std::uint32_t QueryCommand = 0x2403;
inline constexpr std::uint32_t QueryHotChange = 0x2404;
inline constexpr std::uint32_t QueryHelp = 0x2405;
inline constexpr std::uint32_t QueryQuit = 0x2406;
inline constexpr std::uint32_t QueryReply = 0x2407;
inline constexpr std::uint32_t QueryLoseFocus = 0x2408;
inline constexpr std::uint32_t QueryPScreen = 0x2409;
inline constexpr std::uint32_t QueryPField = 0x240A;
inline constexpr std::uint32_t QueryColor = 0x240C;
inline constexpr std::uint32_t QueryHScroll = 0x240E;
inline constexpr std::uint32_t QueryNotify = 0x2410;
inline constexpr std::uint32_t QueryLocate = 0x2412;
inline constexpr std::uint32_t ThreadStarted = 0x2414;  // posted to a newly started thread
inline constexpr std::uint32_t QueryContinueThread = 0x241C;
inline constexpr std::uint32_t QueryEditDone = 0x241D;
inline constexpr std::uint32_t BuildStep = 0x2420;  // one step of a deferred file build
}  // namespace message

inline constexpr std::uint32_t MessageOf(EventNumber event) {
  return event + kMessageBase;
}

// True for 0x01..0x1E and 0x101: events that always name a control.
inline constexpr bool IsControlEvent(EventNumber event) {
  return (event >= 0x01 && event <= 0x1E) || event == event::Selected;
}

// The name of an internal message ("EVENT:Accepted" for 0x1401,
// "QUERY_SETUSE" for 0x2401); a number not in the table is printed "%#.4x".
std::string MessageName(std::uint32_t message);
// The name of an event number: MessageName(event + 0x1400).
std::string EventName(EventNumber event);

}  // namespace sums::ui
