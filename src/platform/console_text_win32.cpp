/*
 * Decodes console output from the OEM code page into wide text, then narrows that to UTF-8.
 */
#include "platform/console_text.h"
#include "platform/wide_text_win32.h"

namespace pellix {

std::string console_output_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The first call, given no buffer, measures the wide length; the second call fills the buffer.
  const int size =
      MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return narrow(wide);
}

}  // namespace pellix
