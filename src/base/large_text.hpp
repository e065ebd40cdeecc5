// Room for a text of many megabytes that arrives whole, such as a page's call carrying a
// document to save.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kl {

// Sets `out` to `bytes` with at least `spare` bytes of room after them. A buffer of 8 MiB and
// more asks the system for its memory 2 MiB at a time (transparent huge pages, where the system
// gives them on request), so filling 64 MiB costs a few dozen page faults instead of 16,384; on
// a virtual machine, where each fault is dear, that was most of the copy's time.
void assign_large_text(std::string& out, std::string_view bytes, std::size_t spare);

}  // namespace kl
