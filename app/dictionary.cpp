// Awaiting the data dictionary: until its file and relation managers exist,
// start-up and shutdown of the dictionary have nothing to do.
#include "app/dictionary.h"

namespace sums::app {

void StartDictionary() {}
void ShutdownDictionary() {}

}  // namespace sums::app
