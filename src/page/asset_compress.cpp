// Compressing the page's files, for the build's embedding step and the tests: the programs
// only decompress, so they link no encoder.
#include <brotli/encode.h>

#include "page/assets.h"

namespace pellix {

Result<std::string> brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("cannot compress " + std::to_string(bytes.size()) + " bytes");
  }
  out.resize(size);
  return out;
}

}  // namespace pellix
