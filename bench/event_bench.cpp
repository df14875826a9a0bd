// Event delivery and window start-up.
//
//  1. PostEvent to loop body on one thread: the body posts the next event to
//     its own window, N times.
//  2. Across two threads: two windows on two program threads pass an event
//     back and forth with PostEvent(thread); every hop also hands the runtime
//     lock over.
//  Peer for both: a plain std::condition_variable ping-pong between two
//  std::threads in the same run. Goal: within 3x of the peer.
//  3. Time from process start (fork/exec of this program) to the first
//     presented frame of a declared window under SDL's offscreen driver, and
//     the child's peak memory. Goals: under 50 ms and 25 MB.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ui/native/sdl/sdl_backend.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace {

using namespace sums::ui;
using Clock = std::chrono::steady_clock;

double NsPer(Clock::duration d, long n) {
  return std::chrono::duration<double, std::nano>(d).count() / n;
}

WindowDecl Decl(const char* title) {
  WindowDecl decl;
  std::string error;
  ParseWindowDeclaration(
      std::string("WINDOW \"") + title + "\" AT(0,0,100,60)\nBUTTON \"OK\" AT(4,4,40,14)\n", &decl, &error);
  return decl;
}

// ns per round trip of a condition-variable hand-off between two threads.
double CondvarPingPong(long rounds) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;  // 0: ping's turn, 1: pong's
  std::thread pong([&] {
    for (long i = 0; i < rounds; ++i) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return turn == 1; });
      turn = 0;
      cv.notify_all();
    }
  });
  const auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) {
    std::unique_lock<std::mutex> lock(m);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  const auto took = Clock::now() - start;
  pong.join();
  return NsPer(took, rounds);
}

double OneThreadRoundTrip(long events) {
  auto window = OpenWindow(Decl("bench one"));
  long seen = 0;
  PostEvent(event::Timer);
  Clock::time_point start;
  Accept([&] {
    if (CurrentEvent() == event::OpenWindow) {
      start = Clock::now();
      return LoopAction::Continue;
    }
    if (++seen == events) return LoopAction::Break;
    PostEvent(event::Timer);
    return LoopAction::Cycle;
  });
  const auto took = Clock::now() - start;
  window->Close();
  return NsPer(took, events);
}

double TwoThreadRoundTrip(long rounds) {
  auto window = OpenWindow(Decl("bench main"));
  std::mutex m;
  std::condition_variable ready_cv;
  bool ready = false;
  const int partner = StartThread([&] {
    auto own = OpenWindow(Decl("bench partner"));
    {
      std::lock_guard<std::mutex> guard(m);
      ready = true;
    }
    ready_cv.notify_all();
    Accept([&] {
      if (CurrentEvent() == event::Timer) PostEvent(event::Timer, 0, 1);  // answer thread 1
      if (CurrentEvent() == event::CloseDown) return LoopAction::Break;
      return LoopAction::Cycle;
    });
    own->Close();
  });
  WithoutRuntimeLock([&] {
    std::unique_lock<std::mutex> lock(m);
    ready_cv.wait(lock, [&] { return ready; });
  });
  long seen = 0;
  Clock::time_point start;
  Accept([&] {
    if (CurrentEvent() == event::OpenWindow) {
      start = Clock::now();
      PostEvent(event::Timer, 0, partner);
      return LoopAction::Continue;
    }
    if (++seen == rounds) return LoopAction::Break;
    PostEvent(event::Timer, 0, partner);
    return LoopAction::Cycle;
  });
  const auto took = Clock::now() - start;
  PostEvent(event::CloseDown, 0, partner);
  WaitForThread(partner);
  window->Close();
  return NsPer(took, rounds);
}

// Child: open a declared window on the offscreen SDL backend, report when
// its first frame is presented and the peak memory.
int FirstFrameChild() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  AttachFirstThread();
  std::string error;
  auto backend = MakeSdlBackend(&error);
  if (!backend) {
    std::printf("error %s\n", error.c_str());
    return 1;
  }
  SetBackend(std::move(backend));
  WindowDecl decl;
  ParseWindowDeclaration(R"(
WINDOW "Start-up" AT(0,0,200,120) FONT("MS Sans Serif",8)
  TEXT "Value:" AT(4,4,30,10)
  ENTRY AT(40,4,80,10) USE(v)
  LIST AT(4,20,190,70) USE(q) FORMAT("20C|_@s5@20C|_@s5@20C|_@s5@20C|_@s5@")
  BUTTON "&OK" AT(150,100,40,14) DEFAULT
)",
                         &decl, &error);
  auto window = OpenWindow(decl);
  if (!window || FirstFramePresentedMicros() == 0) {
    std::printf("error no frame\n");
    return 1;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("presented %ld\n", usage.ru_maxrss);  // kilobytes
  std::fflush(stdout);
  _exit(0);  // the figure is taken; skip the orderly shutdown
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--first-frame")) return FirstFrameChild();
  AttachFirstThread();
  const long n = 200000 / (std::getenv("SUMS_BENCH_QUICK") ? 20 : 1);
  const double peer = CondvarPingPong(n / 4);
  const double one = OneThreadRoundTrip(n);
  const double two = TwoThreadRoundTrip(n / 4);
  const double peer2 = CondvarPingPong(n / 4);
  const double peer_best = std::min(peer, peer2);
  std::printf("condvar hand-off round trip (peer)        %8.0f ns\n", peer_best);
  std::printf("PostEvent -> body, one thread             %8.0f ns   ratio to peer %.2f\n", one,
              one / peer_best);
  std::printf("PostEvent round trip, two threads + lock  %8.0f ns   ratio to peer %.2f  (goal <= 3)\n", two,
              two / peer_best);

  // Start-up of a window in a fresh process.
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 0;
  self[len] = '\0';
  double best_ms = 1e9;
  long peak_kb = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    FILE* child = popen((std::string("'") + self + "' --first-frame 2>&1").c_str(), "r");
    if (!child) break;
    char line[256] = {0};
    long kb = 0;
    bool ok = std::fgets(line, sizeof line, child) && std::sscanf(line, "presented %ld", &kb) == 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pclose(child);
    if (!ok) {
      std::printf("first frame: child failed: %s\n", line);
      break;
    }
    best_ms = std::min(best_ms, ms);
    peak_kb = std::max(peak_kb, kb);
  }
  if (peak_kb) {
    std::printf("process start -> first presented frame    %8.1f ms   (goal < 50 ms, best of 5)\n", best_ms);
    std::printf("peak memory of that process               %8.1f MB   (goal < 25 MB)\n", peak_kb / 1024.0);
  }
  return 0;
}
