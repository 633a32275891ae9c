#pragma once

// A small file system of its own (tmpfs) mounted on a folder for the life of the object: another volume,
// or a full disk. Mounting needs root; tests skip with volume.erro() when it fails.

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace quintaver::testes {

class Volume {
  public:
    Volume(const std::filesystem::path& pasta, const std::string& tamanho) : pasta_(pasta) {
        std::filesystem::create_directories(pasta);
        montado_ = ::mount("tmpfs", pasta.c_str(), "tmpfs", 0, ("size=" + tamanho).c_str()) == 0;
        if (!montado_) erro_ = std::error_code(errno, std::generic_category()).message();
    }
    ~Volume() {
        if (montado_) ::umount2(pasta_.c_str(), MNT_DETACH);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    bool montado() const { return montado_; }
    const std::string& erro() const { return erro_; }

  private:
    std::filesystem::path pasta_;
    bool montado_ = false;
    std::string erro_;
};

}  // namespace quintaver::testes
