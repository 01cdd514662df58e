#include <malloc.h>

#include "web/free_memory.h"

namespace pellix {

void return_free_memory() {
  ::malloc_trim(0);
}

}  // namespace pellix
