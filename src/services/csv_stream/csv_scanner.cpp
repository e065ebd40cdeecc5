/*
 * Splits decoded CSV text into records for a sink, and writes and reads records as JSON arrays of
 * strings. The scanner keeps its state between calls to feed, so a record or a CR LF pair may be
 * spread over several chunks, and finish must follow the last chunk to deliver a record without a
 * line break. At each record start feed tries whole_record, which makes views into the chunk; when
 * that gives 0, the same bytes go through the state machine, which builds copies and names the
 * error. Both paths must yield the same fields and keep the same limits.
 */
#include "services/csv_stream/csv_scanner.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "models/unicode_text.hpp"
#include "services/csv_stream/csv_status.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace {

AppError invalid(std::string m) {
  return app_error(AppErrorKind::Invalid, std::move(m));
}
AppError scanner_internal(std::string m) {
  return app_error(AppErrorKind::Internal, std::move(m));
}

AppError record_too_long() {
  return invalid(fmt::format("CSV logical record exceeds {} decoded bytes", kCsvRecordBytes));
}
AppError field_too_long() {
  return invalid(fmt::format("CSV field exceeds {} decoded bytes", kCsvFieldBytes));
}

// Takes the length from the lead byte alone: 0xE2 gives 3. A continuation byte would count as 1,
// which whole characters in the input rule out.
std::size_t utf8_len(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

CsvRecordScanner::CsvRecordScanner(char32_t delimiter) {
  append_utf8(delim_, delimiter);
  for (unsigned char c : {'"', '\r', '\n'}) stop_[c] = true;
  // Only the delimiter's first byte can stop a run; whether the whole delimiter stands there is
  // decided afterwards.
  stop_[static_cast<unsigned char>(delim_[0])] = true;
}

AppResult<void> CsvRecordScanner::run_limits(std::size_t run) const {
  // Both counts are within their limits on entry, so the subtractions below cannot wrap. With room
  // for 5 more bytes in the record and 3 in the field, a run of 6 breaks both, but the field
  // first, so the field error is returned.
  const bool over_record = record_bytes_ + run > kCsvRecordBytes;
  const bool over_field = field_.size() + run > kCsvFieldBytes;
  if (!over_record && !over_field) return {};
  // Character by character the record is tested first; the bound met first wins.
  if (kCsvRecordBytes - record_bytes_ <= kCsvFieldBytes - field_.size())
    return std::unexpected(record_too_long());
  return std::unexpected(field_too_long());
}

AppResult<void> CsvRecordScanner::end_field() {
  // Tested before the field is stored, so exactly kCsvColumns fields pass and the next one fails.
  if (nfields_ >= kCsvColumns)
    return std::unexpected(invalid(fmt::format("CSV column limit exceeded ({})", kCsvColumns)));
  if (nfields_ < fields_.size()) {
    // The swap hands field_ the buffer of an earlier record to reuse. The vector therefore keeps
    // old strings past nfields_, and only the first nfields_ belong to the current record.
    fields_[nfields_].swap(field_);
  } else {
    fields_.push_back(std::move(field_));
  }
  field_.clear();
  ++nfields_;
  state_ = ScanState::FieldStart;
  return {};
}

AppResult<void> CsvRecordScanner::store(CsvRecordSink& sink) {
  // The last field has no delimiter after it, so it is closed here; this also makes an empty line
  // a record of one empty field.
  if (auto r = end_field(); !r) return r;
  views_.assign(fields_.begin(), fields_.begin() + static_cast<std::ptrdiff_t>(nfields_));
  if (auto r = sink.on_record(views_); !r) return r;
  nfields_ = 0;
  record_bytes_ = 0;
  has_content_ = false;
  return {};
}

AppResult<void> CsvRecordScanner::feed(std::string_view text, CsvRecordSink& sink) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (pending_cr_) {
      // The LF of a CR LF pair is dropped even when it opens the next chunk, and it is not counted
      // in record_bytes_. Any other character starts the next record as usual.
      pending_cr_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    // A record that starts here and ends within the text goes to the sink as views into the
    // text, with no copy; anything out of the ordinary is scanned below, character by character.
    if (state_ == ScanState::FieldStart && nfields_ == 0 && !has_content_) {
      if (const std::size_t next = whole_record(p, n, i)) {
        if (auto r = sink.on_record(views_); !r) return r;
        i = next;
        continue;
      }
    }
    // Runs of ordinary characters inside a field are taken in one step.
    if (state_ == ScanState::Quoted && c != '"') {
      // Inside quotes delimiters and line breaks are plain content, so only a quote matters.
      // Without one the rest of the chunk is taken and the field stays open for the next call.
      const void* q = std::memchr(p + i, '"', n - i);
      const std::size_t run = (q ? static_cast<const char*>(q) - p : n) - i;
      if (auto r = run_limits(run); !r) return r;
      field_.append(p + i, run);
      record_bytes_ += run;
      has_content_ = true;
      i += run;
      continue;
    }
    if (state_ == ScanState::Unquoted && !stop_[c]) {
      std::size_t j = i + 1;
      while (j < n && !stop_[static_cast<unsigned char>(p[j])]) ++j;
      // Never split a character: a multi-byte delimiter's lead byte stops the run early.
      const std::size_t run = j - i;
      if (auto r = run_limits(run); !r) return r;
      field_.append(p + i, run);
      record_bytes_ += run;
      has_content_ = true;
      i = j;
      continue;
    }
    // The minimum keeps the step inside the chunk whatever the lead byte says.
    const std::size_t len = std::min(utf8_len(c), n - i);
    has_content_ = true;
    // Quotes, delimiters and the ending line break count towards the record limit too, not just
    // field text.
    record_bytes_ += len;
    if (record_bytes_ > kCsvRecordBytes) return std::unexpected(record_too_long());
    // The lead byte alone is not enough: with the delimiter § (C2 A7), the character £ (C2 A3) has
    // the same first byte and length but must stay in the field.
    const bool is_delim = len == delim_.size() && p[i] == delim_[0] &&
                          (len == 1 || std::memcmp(p + i, delim_.data(), len) == 0);
    // Set when the character is to be read as outside quotes, where a delimiter ends the field, a
    // line break ends the record and other text extends an unquoted field.
    bool rule_d = false;
    switch (state_) {
      case ScanState::FieldStart:
        if (c == '"')
          state_ = ScanState::Quoted;
        else
          rule_d = true;
        break;
      case ScanState::Quoted:
        if (c == '"')
          state_ = ScanState::QuoteInQuoted;
        else
          field_.append(p + i, len);
        break;
      case ScanState::QuoteInQuoted:
        // A second quote means one literal quote and the field goes on, so "a""b" gives a"b.
        // Anything else shows that the previous quote closed the field.
        if (c == '"') {
          field_.push_back('"');
          state_ = ScanState::Quoted;
        } else {
          rule_d = true;
        }
        break;
      case ScanState::Unquoted:
        rule_d = true;
        break;
    }
    if (rule_d) {
      if (is_delim) {
        if (auto r = end_field(); !r) return r;
      } else if (c == '\n' || c == '\r') {
        if (auto r = store(sink); !r) return r;
        // Set after store, once the record is delivered, so that a following LF does not produce
        // an extra empty record.
        pending_cr_ = c == '\r';
      } else if (state_ == ScanState::QuoteInQuoted) {
        // Reached by text such as "a"b, where only a delimiter or a line break may follow the
        // closing quote.
        return std::unexpected(scanner_internal("CSV unexpected character after closing quote"));
      } else if (c == '"') {
        return std::unexpected(scanner_internal("CSV quote inside unquoted field"));
      } else {
        field_.append(p + i, len);
        state_ = ScanState::Unquoted;
      }
    }
    if (field_.size() > kCsvFieldBytes) return std::unexpected(field_too_long());
    i += len;
  }
  return {};
}

// The end (past its line break) of the record that starts at `from`, its fields in views_, when
// it lies whole in [from, n), has no doubled quote, no quote out of place and stays within the
// limits; 0 otherwise, and the record is then scanned character by character, which reports
// any fault where it lies.
std::size_t CsvRecordScanner::whole_record(const char* p, std::size_t n, std::size_t from) {
  // Apart from views_, only pending_cr_ is changed, and only on success, so after a 0 feed can
  // scan again from the same byte. For a,"b" and an LF from 0, the views are a and b, the break is
  // at 5 and the result is 6.
  views_.clear();
  const std::size_t dlen = delim_.size();
  const auto delim_at = [&](std::size_t k) {
    // Callers make sure that k is below n; the check on k + dlen keeps the comparison inside the
    // chunk.
    return p[k] == delim_[0] &&
           (dlen == 1 || (k + dlen <= n && std::memcmp(p + k, delim_.data(), dlen) == 0));
  };
  std::size_t k = from;
  for (;;) {
    if (views_.size() == kCsvColumns) return 0;
    std::size_t begin = k, end = k;
    if (k < n && p[k] == '"') {
      const void* q = std::memchr(p + k + 1, '"', n - k - 1);
      if (!q) return 0;
      begin = k + 1;
      end = static_cast<std::size_t>(static_cast<const char*>(q) - p);
      k = end + 1;
      // With the closing quote as the last byte, the next chunk could begin with a second quote,
      // so the field cannot be called finished yet.
      if (k >= n) return 0;
      if (p[k] != '\n' && p[k] != '\r' && !delim_at(k)) return 0;
    } else {
      for (;;) {
        while (k < n && !stop_[static_cast<unsigned char>(p[k])]) ++k;
        if (k >= n) return 0;
        // The lead byte of a multi-byte delimiter may begin another character.
        if (dlen > 1 && p[k] == delim_[0] && !delim_at(k)) {
          // One byte is enough: the character's remaining bytes are continuation bytes, which are
          // not in stop_.
          ++k;
          continue;
        }
        break;
      }
      if (p[k] == '"') return 0;
      end = k;
    }
    if (end - begin > kCsvFieldBytes) return 0;
    views_.emplace_back(p + begin, end - begin);
    if (p[k] == '\n' || p[k] == '\r') {
      std::size_t next = k + 1;
      // The first byte of the line break is counted and the LF after a CR is not, just as in
      // record_bytes_.
      if (next - from > kCsvRecordBytes) return 0;
      if (p[k] == '\r') {
        // The chunk ends on the CR, so feed must look for its LF at the start of the next one.
        if (next == n)
          pending_cr_ = true;
        else if (p[next] == '\n')
          ++next;
      }
      return next;
    }
    k += dlen;
    if (k - from > kCsvRecordBytes) return 0;
  }
}

AppResult<void> CsvRecordScanner::finish(CsvRecordSink& sink) {
  if (state_ == ScanState::Quoted)
    return std::unexpected(scanner_internal("CSV unterminated quoted field"));
  // Text ending in a line break leaves has_content_ false and adds no empty record, while a final
  // "a," is completed as a and an empty field. A closing quote as the very last character is also
  // a proper end.
  if (has_content_) return store(sink);
  return {};
}

bool is_numeric_text(std::string_view text) {
  return is_numeric_trimmed(trim_unicode_ws(text));
}

// Accepts "-1.5e3", ".5" and "5."; refuses "", ".", "1e" and "1,5", the last because i stops at 1
// and never reaches n.
bool is_numeric_trimmed(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  const auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so either side may be empty but not both.
  std::size_t digits = 0;
  while (digit(i)) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

AppResult<void> charge_temp_budget(std::uint64_t& counter, std::uint64_t bytes) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(counter, bytes, &sum))
    return std::unexpected(scanner_internal("CSV temporary budget overflow"));
  // The sum is stored before the limit is tested, so once over the limit the counter stays there
  // and further charges fail too. On overflow the counter keeps its old value.
  counter = sum;
  if (sum > kCsvTempBytes)
    return std::unexpected(scanner_internal(
        "CSV temporary disk budget exceeded (2 GiB/session); reduce the file or query size"));
  return {};
}

void append_csv_payload(std::string& out, std::span<const std::string> fields) {
  out.push_back('[');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, fields[i]);
  }
  out.push_back(']');
}

namespace {

// Bytes a JSON string cannot hold as they are: control characters, the quote, the backslash.
constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;
// kOnes has 0x01 in each byte and kHighs has 0x80, so one 64-bit operation works on eight bytes at
// once.
constexpr std::uint64_t kHighs = kOnes * 0x80;

bool json_special(unsigned char c) {
  // Bytes from 0x80 up are not special, so multi-byte UTF-8 is written unescaped.
  return c < 0x20 || c == '"' || c == '\\';
}

// The first byte of [p, p + n) that needs an escape, or n.
std::size_t next_json_special(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // The XOR turns a matching byte into 0, and subtracting 1 from 0 sets its high bit: 0x22
    // becomes 0x00, then 0xFF. The first term does the same for bytes below 0x20. A borrow can
    // mark a neighbour wrongly, but only beside a real hit, so the block test is right and the
    // byte loop finds the exact place.
    const std::uint64_t q = x ^ (kOnes * '"'), b = x ^ (kOnes * '\\');
    const std::uint64_t hit = ((x - kOnes * 0x20) & ~x) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b);
    if (hit & kHighs) break;
  }
  for (; i < n; ++i)
    if (json_special(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

char* write_escape(char* w, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *w++ = '\\';
  switch (c) {
    case '"':
      *w++ = '"';
      break;
    case '\\':
      *w++ = '\\';
      break;
    case '\b':
      *w++ = 'b';
      break;
    case '\t':
      *w++ = 't';
      break;
    case '\n':
      *w++ = 'n';
      break;
    case '\f':
      *w++ = 'f';
      break;
    case '\r':
      *w++ = 'r';
      break;
    default:
      *w++ = 'u';
      *w++ = '0';
      *w++ = '0';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 0xF];
  }
  return w;
}

}  // namespace

void append_csv_payload(std::string& out, std::span<const std::string_view> fields) {
  // '[' and ']', two quotes per field and the commas between, then the bytes.
  std::size_t size = fields.empty() ? 2 : 1 + 3 * fields.size();
  // Two fields a and b need 1 + 3 * 2 + 2 = 9 bytes, the length of ["a","b"]. Escapes are not
  // counted, so they may make the string grow again.
  for (std::string_view f : fields) size += f.size();
  out.reserve(out.size() + size);
  out.push_back('[');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    const std::string_view f = fields[i];
    std::size_t at = 0;
    for (;;) {
      const std::size_t run = next_json_special(f.data() + at, f.size() - at);
      out.append(f.data() + at, run);
      at += run;
      // Tested after the copy, so an empty field ends here at once and no byte past the end is
      // read as an escape.
      if (at == f.size()) break;
      char esc[6];
      out.append(esc, static_cast<std::size_t>(
                          write_escape(esc, static_cast<unsigned char>(f[at++])) - esc));
    }
    out.push_back('"');
  }
  out.push_back(']');
}

namespace {

bool json_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view s, std::size_t at, unsigned& out) {
  // Checked before any digit is read, because the input may end inside the escape. On a bad digit
  // out holds a partial value.
  if (at + 4 > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(s[at + k]);
    if (h < 0) return false;
    out = out << 4 | static_cast<unsigned>(h);
  }
  return true;
}

}  // namespace

std::expected<void, std::string> parse_csv_payload(std::string_view s,
                                                   std::vector<std::string>& fields) {
  // Earlier contents are dropped at once, and after an error the vector holds the fields read up
  // to that point.
  fields.clear();
  const auto fail = [&](std::string_view what, std::size_t at) {
    return std::unexpected(fmt::format("{} at byte {} of a cached CSV record", what, at));
  };
  // Checking the whole text first lets the loops below copy runs byte by byte without looking at
  // character boundaries.
  if (std::size_t bad = utf8_first_invalid(s); bad < s.size()) return fail("invalid UTF-8", bad);
  std::size_t i = 0;
  const auto skip = [&] {
    while (i < s.size() && json_ws(s[i])) ++i;
  };
  skip();
  if (i >= s.size() || s[i] != '[') return fail("expected '['", i);
  ++i;
  skip();
  if (i < s.size() && s[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip();
      // A trailing comma, as in ["a",], fails here because a string must follow each comma.
      if (i >= s.size() || s[i] != '"') return fail("expected a string", i);
      ++i;
      std::string field;
      for (;;) {
        if (i >= s.size()) return fail("unterminated string", i);
        const char c = s[i];
        if (c == '"') {
          ++i;
          break;
        }
        if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string", i);
        if (c != '\\') {
          std::size_t j = i + 1;
          while (j < s.size() && s[j] != '"' && s[j] != '\\' &&
                 static_cast<unsigned char>(s[j]) >= 0x20)
            ++j;
          field.append(s.data() + i, j - i);
          i = j;
          continue;
        }
        if (i + 1 >= s.size()) return fail("unterminated escape", i);
        const char e = s[i + 1];
        i += 2;
        switch (e) {
          case '"':
            field.push_back('"');
            break;
          case '\\':
            field.push_back('\\');
            break;
          case '/':
            field.push_back('/');
            break;
          case 'b':
            field.push_back('\b');
            break;
          case 'f':
            field.push_back('\f');
            break;
          case 'n':
            field.push_back('\n');
            break;
          case 'r':
            field.push_back('\r');
            break;
          case 't':
            field.push_back('\t');
            break;
          case 'u': {
            unsigned u = 0;
            if (!read_hex4(s, i, u)) return fail("bad \\u escape", i);
            i += 4;
            char32_t cp = u;
            if (u >= 0xD800 && u < 0xDC00) {
              unsigned lo = 0;
              // The length is tested first, so the reads of the second escape stay inside the
              // text.
              if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || !read_hex4(s, i + 2, lo) ||
                  lo < 0xDC00 || lo >= 0xE000)
                return fail("unpaired surrogate", i);
              i += 6;
              cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            } else if (u >= 0xDC00 && u < 0xE000) {
              return fail("unpaired surrogate", i);
            }
            append_utf8(field, cp);
            break;
          }
          default:
            // The index has already moved past both characters, so one is taken off to report the
            // escape letter.
            return fail("bad escape", i - 1);
        }
      }
      fields.push_back(std::move(field));
      skip();
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == ']') {
        ++i;
        break;
      }
      return fail("expected ',' or ']'", i);
    }
  }
  skip();
  if (i != s.size()) return fail("trailing characters", i);
  return {};
}

}  // namespace kl
