// The program's main procedure: it runs the application frame and returns
// when the frame has closed.
#pragma once

namespace sums::app {

void Main();

}  // namespace sums::app
