#pragma once

// Values fixed at build time for one deployment. Exactly one source file per deployment defines them.
// Nothing here may be replaced at run time.

#include <array>
#include <string_view>

namespace quintaver::implantacao {

// https address of scheme, host (and port, for the local site) only; no path, no trailing slash.
extern const std::string_view SITE;
// The only hosts a package may be downloaded from.
extern const std::array<std::string_view, 4> HOSTS_DOWNLOAD;
// PEM SubjectPublicKeyInfo of the RSA 3072 key that signs update manifests (625 characters).
extern const std::string_view CHAVE_MANIFESTO;
// The self-updater's minisign public key, as the 152-character Base64 of the key file.
extern const std::string_view CHAVE_ATUALIZADOR;
// PEM of an extra certificate authority that the site clients trust; empty when none.
extern const std::string_view CA_EXTRA;
// The development deployment: allows the window's automation and the direct elevated run.
extern const bool DESENVOLVIMENTO;

}  // namespace quintaver::implantacao
