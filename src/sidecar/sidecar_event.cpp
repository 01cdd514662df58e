/*
 * Turns a run's events into the compact JSON messages sent on the page's channel: output bytes are
 * decoded leniently and trimmed, text is escaped for a JSON string, and each event becomes one
 * object.
 */
#include "sidecar/sidecar_event.h"

#include "base/utf8.h"

namespace pellix {

std::string output_piece_text(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string sidecar_event_json(const SidecarEvent& event) {
  std::string out;
  out.reserve(128);
  out += "{\"event\":";
  switch (event.kind) {
    case SidecarEventKind::Stdout:
      out += "\"stdout\",\"data\":";
      break;
    case SidecarEventKind::Stderr:
      out += "\"stderr\",\"data\":";
      break;
    case SidecarEventKind::Error:
      out += "\"error\",\"data\":";
      break;
    case SidecarEventKind::Terminated:
      // A terminated event ignores its text and closes both objects here, giving
      // {"event":"terminated","data":{"code":0}} or "code":null.
      out += "\"terminated\",\"data\":{\"code\":";
      out += event.code ? std::to_string(*event.code) : "null";
      out += "}}";
      return out;
  }
  append_json_string(out, event.text);
  out += '}';
  return out;
}

}  // namespace pellix
