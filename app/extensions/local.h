#pragma once

// Chief header of extension and effect management.

#include "extensions/conferencia.h"
#include "extensions/conferir.h"
#include "extensions/diagnostico.h"
#include "extensions/download.h"
#include "extensions/efeitos.h"
#include "extensions/efeitos_comandos.h"
#include "extensions/instalador_efeitos.h"
#include "extensions/instalar.h"
#include "extensions/lista.h"
#include "extensions/modos_elevados.h"
#include "extensions/pacote.h"
#include "extensions/pastas.h"
#include "extensions/regras.h"
#include "extensions/retirar.h"
#include "extensions/sondas.h"
#include "extensions/swap_job.h"
