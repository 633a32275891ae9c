#pragma once

// Chief header of the application core.

#include "core/dados.h"
#include "core/elevado.h"
#include "core/erro_comando.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "core/links.h"
#include "core/modos.h"

namespace quintaver::core {

// The program's entry point.
int principal(int argc, char** argv);

}  // namespace quintaver::core
