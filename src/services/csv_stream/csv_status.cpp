/*
 * Turns a session status into compact JSON by appending to a string piece by piece. The small
 * helpers write each member's name and separating comma, so write_session_status only has to mark
 * the first member of an object, and session_status_json wraps it for callers that want a new
 * string.
 */
#include "services/csv_stream/csv_status.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace kl {

std::string_view encoding_tag_name(TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf8:
      return "utf8";
    case TextEncoding::Utf8Bom:
      return "utf8bom";
    case TextEncoding::Utf16Le:
      return "utf16le";
    case TextEncoding::Utf16Be:
      return "utf16be";
    case TextEncoding::Gbk:
      return "gbk";
    case TextEncoding::Ansi:
      return "ansi";
    case TextEncoding::ShiftJis:
      return "shiftjis";
    case TextEncoding::EucKr:
      return "euckr";
    case TextEncoding::Big5:
      return "big5";
    case TextEncoding::Windows1252:
      return "windows1252";
  }
  // Reached only by a value outside the listed encodings.
  return "utf8";
}

namespace {

// The name is copied without escaping, so it must not hold quotes, backslashes or control
// characters. The comma goes before a member, which is why the first one of an object must pass
// `first`.
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(k);
  out += "\":";
}

void num(std::string& out, std::string_view k, std::uint64_t v) {
  key(out, k);
  fmt::format_to(std::back_inserter(out), "{}", v);
}

void boolean(std::string& out, std::string_view k, bool v, bool first = false) {
  key(out, k, first);
  out += v ? "true" : "false";
}

}  // namespace

// Appends to `out` without clearing it, so the object can be placed inside a larger JSON text.
void write_session_status(std::string& out, const CsvSessionStatus& s) {
  out.push_back('{');
  key(out, "sessionId", true);
  append_json_string(out, s.sessionId);
  key(out, "version");
  append_json_string(out, s.version);
  key(out, "encoding");
  append_json_string(out, encoding_tag_name(s.encoding));
  boolean(out, "ready", s.ready);
  num(out, "totalRecords", s.totalRecords);
  num(out, "columns", s.columns);
  key(out, "header");
  out.push_back('[');
  for (std::size_t i = 0; i < s.header.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, s.header[i]);
  }
  out.push_back(']');
  num(out, "scannedBytes", s.scannedBytes);
  num(out, "fileBytes", s.fileBytes);
  key(out, "error");
  // The member is written even without an error, as null, so readers find it in every status.
  if (s.error)
    append_json_string(out, *s.error);
  else
    out += "null";
  boolean(out, "busy", s.busy);
  key(out, "operation");
  append_json_string(out, s.operation);
  num(out, "progressRecords", s.progressRecords);
  key(out, "numericColumns");
  out.push_back('[');
  for (std::size_t i = 0; i < s.numericColumns.size(); ++i) {
    if (i) out.push_back(',');
    out += s.numericColumns[i] ? "true" : "false";
  }
  out.push_back(']');
  key(out, "limits");
  const CsvLimits& l = s.limits;
  out.push_back('{');
  // num puts a comma in front in all cases, so the first member of the nested object is written by
  // hand.
  key(out, "pageRows", true);
  fmt::format_to(std::back_inserter(out), "{}", l.pageRows);
  num(out, "pageCells", l.pageCells);
  num(out, "pageBytes", l.pageBytes);
  num(out, "fieldBytes", l.fieldBytes);
  num(out, "recordBytes", l.recordBytes);
  num(out, "columns", l.columns);
  num(out, "tempBytes", l.tempBytes);
  // The first brace closes the limits, the second the whole status.
  out += "}}";
}

std::string session_status_json(const CsvSessionStatus& s) {
  std::string out;
  write_session_status(out, s);
  return out;
}

}  // namespace kl
