// The tour: a script that plays through every window of the program and
// saves a screenshot of each, for the README and for checking the designs.
#pragma once

#include <string>
#include <vector>

namespace sums::app {

struct TourShot {
  std::string file;        // PNG name inside the tour folder
  std::string calculator;  // the procedure shown ("" for the frame and the demonstration window)
};

// The screenshots the tour takes, in order.
std::vector<TourShot> TourShots();

// The script (ui/script.h) that takes them into `folder`.
std::string TourScript(const std::string& folder);

}  // namespace sums::app
