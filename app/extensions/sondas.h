#pragma once

// The local probes of the Adobe set-up: they read it afresh at each call and report no error of their
// own; whatever cannot be read counts as nothing found.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "core/erro_comando.h"

namespace quintaver::extensions {

inline constexpr std::string_view LOCAL_USUARIO = "usuario";
inline constexpr std::string_view LOCAL_COMUM = "comum";
inline constexpr std::string_view HOST_PREMIERE = "Adobe Premiere Pro.exe";
inline constexpr std::string_view HOST_AFTER_EFFECTS = "AfterFX.exe";

// One copy of one of the maker's CEP extensions found in an extension folder.
struct ExtensaoInstalada {
    std::string bundle;   // manifest's ExtensionBundleId, else the folder name; begins with the prefix
    std::string local;    // LOCAL_USUARIO or LOCAL_COMUM
    std::string caminho;  // full path
    std::string pasta;    // last component of caminho
    std::optional<std::string> nome;    // ExtensionBundleName
    std::optional<std::string> versao;  // ExtensionBundleVersion, as written
    bool link = false;                  // symbolic link or junction (a development install)
    bool assinada = false;              // holds META-INF/signatures.xml
};

// {bundle, nome, versao, local, caminho, pasta, link, assinada} in this order; absent texts are null.
nlohmann::ordered_json serializar_extensao_instalada(const ExtensaoInstalada& extensao);

// What one CSXS registry key holds, for the diagnostics report.
struct ChavesCsxs {
    std::uint32_t n = 0;
    std::optional<std::string> player_debug_mode;
    std::optional<std::string> log_level;
};

// Executable names of the running host programs, each distinct name once, in the system's order.
std::vector<std::string> hosts_abertos();
// The refusal run first by every command that replaces or removes installed files, for the running
// host names (empty: success): code "host_aberto" while Premiere Pro or After Effects runs.
Resultado<void, core::ErroComando> recusar_hosts_abertos(const std::vector<std::string>& hosts);
// The same for the hosts running now.
Resultado<void, core::ErroComando> exigir_hosts_fechados();
// The host-name filter alone, over a list of process names.
std::vector<std::string> filtrar_hosts(std::span<const std::string> processos);

std::optional<std::filesystem::path> pasta_extensoes_usuario();
std::optional<std::filesystem::path> pasta_extensoes_comum();
std::filesystem::path pasta_cep_extensoes(const std::filesystem::path& base);
// One subfolder per effect plug-in; its existence is not checked.
std::filesystem::path pasta_efeitos();

// One entry of an extension folder; nothing when it is not one of the maker's extensions.
std::optional<ExtensaoInstalada> ler_extensao_instalada(const std::filesystem::path& caminho,
                                                        std::string_view local);
// The same from its manifest's content, already read (nothing: none there; text that is not UTF-8
// counts as none).
std::optional<ExtensaoInstalada> ler_extensao_instalada(const std::filesystem::path& caminho,
                                                        std::string_view local,
                                                        std::optional<std::string> manifesto);
// Every own extension in the folder, sorted by bundle id (stable).
std::vector<ExtensaoInstalada> ler_pasta_extensoes(const std::filesystem::path& pasta,
                                                   std::string_view local);
// The per-user folder's list, then the all-users folder's list.
std::vector<ExtensaoInstalada> extensoes_instaladas();

// The value of the root element's attribute `nome`, entities resolved; nothing when the text is not
// well-formed XML. The same words in a comment or inside another attribute's name say nothing.
std::optional<std::string> atributo_xml(std::string_view texto, std::string_view nome);
// The path itself is a symbolic link or a junction; false when it cannot be read.
bool eh_link(const std::filesystem::path& caminho);
// "a.b.c": the first three parts of the executable's product version.
std::optional<std::string> versao_do_executavel(const std::filesystem::path& caminho);
// The current user's "Software\Adobe\CSXS.<n>" key; nothing when it does not open.
std::optional<ChavesCsxs> ler_chaves_csxs(std::uint32_t n);

}  // namespace quintaver::extensions
