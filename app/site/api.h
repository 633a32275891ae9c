#pragma once

// Chief header of the vendor site subsystem.

#include <cstdint>
#include <string>

namespace quintaver::site {

class ClienteSite;     // an HTTP client bound to the site (follows redirects or not)
class ArmazemCookies;  // the cookie store both clients share
struct AtualizacaoApp; // a newer release of the program found by the self-update search

// A pending login by short code.
struct PedidoLogin {
    std::string requestId;
    std::string pollSecret;
    std::string userCode;
    std::string verifyPath;
    std::uint64_t expiresIn = 0;
    std::uint64_t interval = 0;
};

}  // namespace quintaver::site
