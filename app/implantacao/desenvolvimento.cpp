/*
 * Fixes this deployment to a site on the local machine. Nothing here runs in answer to a call:
 * code elsewhere reads the constants through their extern declarations. Including the header is
 * what makes that work, because a const at namespace scope has internal linkage unless it was
 * first declared extern. producao.cpp defines the same names, so linking both gives duplicate
 * definitions.
 */
#include "implantacao/implantacao.h"

// The local stand-in site (ferramentas/site-simulado) and its development keys; never part of a release.
namespace quintaver::implantacao {

const std::string_view SITE = "https://localhost:8443";
// Bare host names, without the scheme and port that SITE carries. The declared size is four in
// both deployments, so another entry means changing the header and both source files; a shorter
// list would still compile and leave empty views in the spare slots.
const std::array<std::string_view, 4> HOSTS_DOWNLOAD = {"localhost", "downloads.localhost", "cdn.localhost",
                                                        "127.0.0.1"};
// The adjacent literals join into one string, and each PEM line must bring its own "\n". That
// gives the length in the header: 27 + 8 × 65 + 53 + 25 = 625.
const std::string_view CHAVE_MANIFESTO =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBojANBgkqhkiG9w0BAQEFAAOCAY8AMIIBigKCAYEAlbyHX9N5i4b6f0S3qxYz\n"
    "si19z+mssfDin2o+wi/hCaXS3wXe0iX0R5Jf+Lt2kyoGxjBNZWlO65FOVC03CLlw\n"
    "AvkM4SXpmFrGepQMWfS3byGz4COrlF9icKt10vdanQycH/oKRbRp2cBudBUAPqOK\n"
    "RcNrkzmOqYvx8Vr4uiY7MdXZTfZIxwohh0BwhsTmkdSP2pBIppdykx/XHbbBl0rO\n"
    "p6qUIvjbHBsDjgE66XZhvB+ouxP2MO9wg2bysK8CX6LLEDcTSEOOQQyhZ2hQ1qcH\n"
    "mRu0Imwd1bERFZ7+zovvW/IE2JznWbLc+pE7ic9nI3MUPpvyZoFVQC52AA5ItGvz\n"
    "G8DB2RJoiELOycFsXdGLsduakyn9emxqWrN7G9HQay9DKDrl1XLLjrBDoxubRBzO\n"
    "0jPrmwzHfq9PLBLNGbJL2inG5abeysAsLhLQT4k4l/Ywm0Q/76donQR8xiWQKkmm\n"
    "W18j8RnIBq6o2zbqFEd6KMsylFZLK8usT7mZSsOcBSCtAgMBAAE=\n"
    "-----END PUBLIC KEY-----\n";
// Here the pieces join without a line break, 104 + 48 = 152 characters; a "\n" between them would
// change the text.
const std::string_view CHAVE_ATUALIZADOR =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg0QjUyODdGMjU1QzJFNTEKUldSUkxsd2xmeWkxaE5ydjdJSEI4"
    "WHBOU1I2TWtjMDN1NUdHMEYwU2FFTnRRd0JjOCt0L25tcTYK";
const std::string_view CA_EXTRA =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIEPzCCAqegAwIBAgIUHeKSjrCPyFiPPLh4OXnfdwlFA80wDQYJKoZIhvcNAQEL\n"
    "BQAwJzElMCMGA1UEAwwcUXVpbnRhdmVyIERlc2Vudm9sdmltZW50byBDQTAeFw0y\n"
    "NjEyMTcxMTIwMjhaFw00NjEyMTIxMTIwMjhaMCcxJTAjBgNVBAMMHFF1aW50YXZl\n"
    "ciBEZXNlbnZvbHZpbWVudG8gQ0EwggGiMA0GCSqGSIb3DQEBAQUAA4IBjwAwggGK\n"
    "AoIBgQC0egfFgWHwoh5wtdpQhvihn6MjcO/xyGxHOF/GVCCxRqKBzK76iLSlbnel\n"
    "cqFO5W2nhPRJ2b47be8xPl4/sglYgF9shRaF+EHkluq6Ulfp7kr8k5qcq2wb3/2D\n"
    "SdIZdYUL8J/UNj/bl9grmMDWLIla0kIFpd4alvqjZkn2DBhqP7O0SV8bCT/is+YG\n"
    "8iTjyrIcUFHw/AElwNipPjrxCv3sBHif+GnLMY99ZyqEgGI47W67DiuDaNADzBOr\n"
    "8lo+w/kJo0oUrRjhdEGoZoeZ1ggE007pRHzoHF7dGDQHZTPpG8N82GbyjWlz9t1x\n"
    "WzfSccj2qZT6xXaT+O7XtGaQXdbDQddMGiXyyuG4c/uLaa6d7F6K97HNAche8bYo\n"
    "QdAa3074MogIjVAyDUo/s8gEUZmoKHSnStQalcJr/yGrcrKo1K9Bvh3yQVVXujqC\n"
    "B+k7dzapgNtdl5bqXmmNi/AD3PBhsJnXr6paRKQle5sKu944Qb2Qk9A6sSgVNdC8\n"
    "oM3b63sCAwEAAaNjMGEwHQYDVR0OBBYEFCD3ewc7T0YvdijJ2PyP77L3UI0vMB8G\n"
    "A1UdIwQYMBaAFCD3ewc7T0YvdijJ2PyP77L3UI0vMA8GA1UdEwEB/wQFMAMBAf8w\n"
    "DgYDVR0PAQH/BAQDAgEGMA0GCSqGSIb3DQEBCwUAA4IBgQCibiJ/32e3Y2GQnjJI\n"
    "Dtq31JCcNE90JQjTnsikP+laNT4K/R0WMyaQ1uG/QsR5l6lrzi/RmO81OGDdNpzC\n"
    "Uymhw8MreacBRZK9BTnHfz2xUjbiRyyWR6Fnk5YxHrqMF5iFlvbhrwnCjraE9JDm\n"
    "/RIyi6kStEQbFCrKoinsGFcKxQqTKU1mIXfHNJQIOPiW1dfQZ/+6ZneyaQPSkuJ7\n"
    "HtepSG4ZT1iRGHwDyV8Tk8f7Jhi0+1SfjnfZ6+vRUh9OGKvSXJjX20mSa/YsGciy\n"
    "6GPUtde7iEqonj6fLBQaaEYViWl86S+8iFjoNK7IgWgXgI7zl28hI7n4T9k56Dv3\n"
    "jpMiElzvB0xgGG4Cb1NGD0I/20hWUvxBfVa4cV9EM3lzzUeRM4W9xpWmQBCM/qH8\n"
    "IAhhEoRkKlMrbOfAhVE1a1598q66NFGjSTF22tJN/PZfEgODXmzXID1myxwmKaxc\n"
    "RJmSDhQnyQgnTUPmgyDGuxe8zP8TvW/tXuODL+T5hMIGj4o=\n"
    "-----END CERTIFICATE-----\n";
// Other source files see only the extern declaration, so they can test this in an ordinary if but
// not in if constexpr or static_assert.
const bool DESENVOLVIMENTO = true;

}  // namespace quintaver::implantacao
