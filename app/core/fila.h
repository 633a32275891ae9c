#pragma once

// The install queue fila.json in the data folder: a compact JSON array of slugs, oldest first. Nothing
// is kept in memory: every operation reads the file and every change rewrites it whole.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::core {

// The queued slugs and the running host programs: answer of estado_fila and payload of "fila".
struct EstadoFila {
    std::vector<std::string> fila;
    std::vector<std::string> hosts_abertos;
};
// {"fila": [...], "hostsAbertos": [...]}, in this order.
nlohmann::ordered_json serializar_estado_fila(const EstadoFila& estado);

std::filesystem::path caminho_fila();
// Never fails: a missing, unreadable, non-UTF-8 or malformed file reads as the empty queue, and so does
// anything that is not a regular file (a pipe is never waited on); elements that are not slugs are
// dropped, duplicates kept.
std::vector<std::string> ler_arquivo_fila(const std::filesystem::path& caminho);
std::vector<std::string> ler_fila();
// The lock file that every change of the queue holds for its read and write.
std::filesystem::path caminho_trava_fila();
// The compact array, written with gravar_atomico.
Resultado<void> gravar_fila(const std::filesystem::path& caminho, const std::vector<std::string>& slugs);
// Appends the slug unless it is queued; the file is rewritten either way. Failures are dropped. Both
// changes hold the queue's lock file from the read to the write, and leave a queue file that is there
// but cannot be read as it is (a missing or malformed one is the empty queue).
void enfileirar(std::string_view slug);
// Removes every copy of the slug; the file is rewritten either way. Failures are dropped.
void tirar_da_fila(std::string_view slug);

}  // namespace quintaver::core
