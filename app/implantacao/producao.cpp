/*
 * Gives the constants of implantacao.h their values for the public site, as desenvolvimento.cpp
 * does for the local one; a program links one of the two. The names, types and array size must
 * match the header in both, so a change to one usually needs the same change in the other.
 */
#include "implantacao/implantacao.h"

namespace quintaver::implantacao {

// Without a port, https means 443.
const std::string_view SITE = "https://quintaver-plugins.io";
// In order: the vendor's domain (and its subdomains), the storage provider's and the code host's
// user-content suffixes (subdomains only), and the code host itself.
const std::array<std::string_view, 4> HOSTS_DOWNLOAD = {"quintaver-plugins.io", ".supabase.co",
                                                        ".githubusercontent.com", "github.com"};
// Laid out as in desenvolvimento.cpp: when the key is replaced, keep the "\n" on each line,
// including the one after the END marker.
const std::string_view CHAVE_MANIFESTO =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBojANBgkqhkiG9w0BAQEFAAOCAY8AMIIBigKCAYEAoyeVyKKIRzyXwTdfotmR\n"
    "2UjwN2lqke+lW5mduWe7FZWO45GpSZvv3kV1r+GXM1rIOH1VqTJocEdHhGT1NKnt\n"
    "FnbUILyK1sg4AN0bXu+Wmx42OR+haQTht6DDIHMAxBX0smplalw1jxeYW43hGCLA\n"
    "gXYGKAavPYgOPb90bQUT001clj8nzmKjG1t7aUb/ZpNrwf9tynfaIi9bOOn7cqTg\n"
    "ew6+9MFl40S+UegDZAwsTn7M4cg5B12QnjacDTxBwiPDmZZNfv6y74DrcBKpRypD\n"
    "QpeaYKt/aZ6ziIKvSN5AiTo3vbTwJkQDimhUXOZIHTaR/MpRAeerssgf6dpQ9g4M\n"
    "tCyPKVnvQYtbCww2bXdjq+15nJ2xSA4l9aUCfPNU5sp4YAHbdS5IYm5lyewslyd2\n"
    "hoR8/ebx5zM1wi2tc6MoN6gpzusbyOWX9u66MLCbRcJ5/Y0LfoK8FgBBmYbZgMPv\n"
    "RtcJMiHgXQgo/DNjeMJEVi1cWq9/alzctAlhPW/nquu9AgMBAAE=\n"
    "-----END PUBLIC KEY-----\n";
const std::string_view CHAVE_ATUALIZADOR =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQzOTY2NkVCMEM5N0NGRUEKUldUcXo1Y002MmFXUTVTbVovMlRM"
    "VkxZdHduQ0lGMTBXTVhncFpGLzJhWGJ2MUNJK0lNVFY0OWMK";
const std::string_view CA_EXTRA = "";
const bool DESENVOLVIMENTO = false;

}  // namespace quintaver::implantacao
