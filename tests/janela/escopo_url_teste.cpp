#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "janela/escopo_url.h"

namespace quintaver::janela {
namespace {

TEST(EscopoUrl, SoOSiteEOQueEstaSobEle) {
    const std::vector<std::string> bases{"https://localhost:8443"};
    struct Caso {
        const char* url;
        bool permitida;
    };
    const Caso casos[] = {
        {"https://localhost:8443", true},
        {"https://localhost:8443/", true},
        {"https://localhost:8443/pt/conta", true},
        {"https://localhost:8443/login?codigo=AB-12#x", true},
        {"https://localhost:8443/@evil.example", true},  // path, still the site
        {"http://localhost:8443/", false},
        {"http://localhost:8443", false},
        {"https://localhost:8443.evil.example/", false},
        {"https://localhost:8443@evil.example/", false},
        {"https://localhost:84430/", false},
        {"https://localhost/", false},
        {"https://localhost:8444/", false},
        {"https://evil.example/", false},
        {"https://localhost:8443\\@evil.example/", false},
        {"https://localhost:8443/ x", false},
        {"https://localhost:8443/\nx", false},
        {"HTTPS://localhost:8443/", false},
        {"https://LOCALHOST:8443/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& caso : casos) EXPECT_EQ(url_no_escopo(caso.url, bases), caso.permitida) << caso.url;
}

TEST(EscopoUrl, BaseSemPorta) {
    const std::vector<std::string> bases{"https://quintaver.app"};
    EXPECT_TRUE(url_no_escopo("https://quintaver.app/pt/conta", bases));
    EXPECT_FALSE(url_no_escopo("https://quintaver.app.evil.example/", bases));
    EXPECT_FALSE(url_no_escopo("https://quintaver.app:8443/", bases));
    EXPECT_FALSE(url_no_escopo("https://www.quintaver.app/", bases));
    EXPECT_FALSE(url_no_escopo("https://quintaver.app/", {}));
}

}  // namespace
}  // namespace quintaver::janela
