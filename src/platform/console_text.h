// What a console program writes to a pipe, as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace pellix {

// Windows: console programs such as PowerShell write in the console's code page, which is the
// system's OEM code page (437, 850, 932…) unless someone changed it; their bytes are decoded
// from it. Elsewhere programs write UTF-8 and the bytes are kept as they are.
std::string console_output_text(std::string_view bytes);

}  // namespace pellix
