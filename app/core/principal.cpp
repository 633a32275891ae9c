#include "core/lib.h"

namespace quintaver::core {

int principal(int, char**) { return 0; }

}  // namespace quintaver::core
