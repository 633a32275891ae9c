/*
 * Tells whether a path is itself a symbolic link, without following it, and whether an error means
 * a busy file.
 */
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

bool eh_link(const fs::path& caminho) {
    std::error_code ec;
    return fs::symlink_status(caminho, ec).type() == fs::file_type::symlink && !ec;
}

bool erro_em_uso(const std::error_code& erro) {
    return erro == std::errc::device_or_resource_busy || erro == std::errc::text_file_busy;
}

}  // namespace quintaver::plataforma
