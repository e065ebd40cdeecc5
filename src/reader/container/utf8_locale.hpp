// libarchive converts the entry names it reads to the character set of the calling thread's
// locale. Under the "C" locale (a process that never sets one, or LANG=C) every non-ASCII name
// fails to convert and its entry comes back nameless. Calls into libarchive therefore run in a
// Utf8Locale scope: a UTF-8 character type on the calling thread for the scope's duration,
// whatever the process's locale, so the names handed out are UTF-8 in every case.
#pragma once

#include <locale.h>

namespace kl {

class Utf8Locale {
 public:
  Utf8Locale() : old_(uselocale(utf8_ctype())) {}  // uselocale(0) only asks: nothing changes
  ~Utf8Locale() { uselocale(old_); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  static locale_t utf8_ctype() {
    static const locale_t loc = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
      if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
      return l;
    }();
    return loc;
  }
  locale_t old_;
};

}  // namespace kl
