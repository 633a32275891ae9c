#include "implantacao/implantacao.h"

namespace quintaver::implantacao {

const std::string_view SITE = "https://quintaver.example";
const std::array<std::string_view, 4> HOSTS_DOWNLOAD = {"127.0.0.1", "localhost", "downloads.localhost",
                                                          "cdn.localhost"};
const std::string_view CHAVE_MANIFESTO = "";
const std::string_view CHAVE_ATUALIZADOR = "";
const std::string_view CA_EXTRA = "";
const bool DESENVOLVIMENTO = false;

}  // namespace quintaver::implantacao
