#include "testing/sjis.hpp"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>

namespace bookconv::testing {

std::string sj(std::string_view utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open CP932");
        std::abort();
    }
    std::string in(utf8);
    std::string out(in.size() * 2 + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inleft = in.size();
    std::size_t outleft = out.size();
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) {
        std::fprintf(stderr, "no Shift_JIS encoding for: %.*s\n", static_cast<int>(utf8.size()),
                     utf8.data());
        std::abort();
    }
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return out;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace bookconv::testing
