#pragma once

// What every command body answers: a JSON value or an ErroComando.

#include <nlohmann/json.hpp>

#include "base/resultado.h"
#include "core/erro_comando.h"
#include "core/eventos.h"

namespace quintaver::core {

// Answers keep the key order they are written in.
using RespostaComando = Resultado<nlohmann::ordered_json, ErroComando>;

}  // namespace quintaver::core
