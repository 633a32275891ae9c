#pragma once

// An open file descriptor owned by one object, and the lock objects' handle built on it.

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace interno {

class Descritor {
  public:
    explicit Descritor(int fd = -1) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(Descritor&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
    Descritor& operator=(Descritor&& outro) noexcept {
        std::swap(fd_, outro.fd_);
        return *this;
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Closes now; a failed close is a failed write (NFS, quotas).
    std::error_code fechar() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    }

  private:
    int fd_;
};

// Writes all of `bytes`, going on after interrupted or partial writes.
inline std::error_code escrever_tudo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t escrito = ::write(fd, bytes.data(), bytes.size());
        if (escrito < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(escrito));
    }
    return {};
}

}  // namespace interno

struct AlcaSistema {
    interno::Descritor descritor;
};

inline Alca alca_de(interno::Descritor descritor) {
    return Alca(new AlcaSistema{std::move(descritor)});
}

}  // namespace quintaver::plataforma
