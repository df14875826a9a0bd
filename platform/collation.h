// The user's collation order for the runtime's single-byte characters.
//
// The runtime's text is Windows-1252. Asked for "the system's order", we rank
// the characters 2..254 by the user's collation locale (LC_ALL, else
// LC_COLLATE, else LANG) comparing their UTF-8 forms; characters the locale
// weighs equally keep their byte order. Thread-safe.
#pragma once

#include <string>

namespace sums::platform {

// The characters 2..254 as a 253-byte string in the user's collation order,
// or "" when the user has no collation locale of their own (unset, "C",
// "POSIX", or a locale that is not installed): the caller then uses its own
// built-in order.
std::string UserCollationOrder();

}  // namespace sums::platform
