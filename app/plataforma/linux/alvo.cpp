/*
 * Names the system and processor from the compiler's predefined macros, so the answer is fixed at
 * build time.
 */
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

std::string alvo_sistema() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

}  // namespace quintaver::plataforma
