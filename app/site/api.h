#pragma once

// Chief header of the vendor site subsystem: the client, its records, requests and signed manifests.

#include "site/cliente.h"
#include "site/manifesto.h"
#include "site/registros.h"
#include "site/requisicoes.h"
