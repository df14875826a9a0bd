/*
 * Connects the data driver's deferred builds to the window loop. The driver's poster becomes
 * PostBuildMessage, which wraps the file declaration's address in an internal message or queues
 * the done event, and RunDeferredBuild unwraps that address on the window's thread and runs the
 * build.
 */
#include "classes/deferred_build.h"

#include <cstdint>

#include "data/driver.h"
#include "ui/event.h"
#include "ui/internal_message.h"
#include "ui/window.h"

namespace sums::classes {

namespace {

// These asserts keep the driver's numbers equal to the window system's, so the switch cases in
// PostBuildMessage match what the loop delivers.
static_assert(data::kBuildMessage == ui::message::BuildStep);
static_assert(data::kBuildEndedEvent == ui::MessageOf(ui::event::BuildDone));

// Runs on the window's thread when its loop delivers the build message.
void RunDeferredBuild(std::uintptr_t param) {
  data::DriverEntry(data::kOpBUILDevent, *reinterpret_cast<data::FileDecl*>(param));
}

bool PostBuildMessage(data::FileDecl* file, std::uint32_t message) {
  switch (message) {
    case data::kBuildMessage:
      return ui::PostInternalMessage(ui::message::BuildStep, reinterpret_cast<std::uintptr_t>(file));
    case data::kBuildEndedEvent:
      return ui::PostEvent(ui::event::BuildDone);
    default:
      return false;
  }
}

}  // namespace

void InstallDeferredBuilds() {
  ui::SetInternalMessageHandler(ui::message::BuildStep, RunDeferredBuild);
  data::SetBuildMessagePoster(PostBuildMessage);
}

}  // namespace sums::classes
