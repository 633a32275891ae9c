#pragma once

// Chief header of what every subsystem shares.

#include "core/comando.h"
#include "core/dados.h"
#include "core/elevado.h"
#include "core/erro_comando.h"
#include "core/eventos.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "core/identificadores.h"
#include "core/status_saida.h"
#include "core/versao.h"
