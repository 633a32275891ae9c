#pragma once

// The maintenance modes that the elevated instance runs: chosen by the first argument alone, compared
// byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintaver::programa {

enum class Modo { efeito_instalar, efeito_remover, extensao_retirar_comum };

// The mode a first argument names exactly; nothing otherwise.
std::optional<Modo> modo_do_argumento(std::string_view primeiro);
// The count of all arguments (own path and flag included) fits the mode.
bool contagem_valida(Modo modo, std::size_t total);

// Each takes the whole argument list and returns the exit status: 10 for a wrong argument count.
int modo_efeito_instalar(const std::vector<std::string>& argumentos);
int modo_efeito_remover(const std::vector<std::string>& argumentos);
int modo_extensao_retirar_comum(const std::vector<std::string>& argumentos);
int executar_modo(Modo modo, const std::vector<std::string>& argumentos);

}  // namespace quintaver::programa
