/*
 * Returns the bytes unchanged as a string, taking them to be UTF-8 already.
 */
#include "platform/console_text.h"

namespace pellix {

std::string console_output_text(std::string_view bytes) {
  return std::string(bytes);
}

}  // namespace pellix
