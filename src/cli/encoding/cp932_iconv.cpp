// Code page 932 through glibc's iconv.
#include <iconv.h>

#include <cerrno>

#include "cli/encoding/cp932.hpp"

namespace bookconv::cli::cp932 {
namespace {

// A conversion descriptor, opened once per thread (a report decodes every
// text of every resource tag) and closed with it.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) ::iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in` onto `out` up to the first byte that cannot be converted
    // (EILSEQ) or that begins a character cut at the end (EINVAL); returns
    // the input bytes taken and the error, 0 when all were.
    std::size_t convert(std::string_view in, std::string& out, int& error) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // from the initial state
        std::string input(in);
        char* inp = input.data();
        std::size_t inleft = input.size();
        char chunk[1024];
        error = 0;
        while (inleft > 0) {
            char* outp = chunk;
            std::size_t outleft = sizeof chunk;
            const std::size_t done = ::iconv(cd_, &inp, &inleft, &outp, &outleft);
            out.append(chunk, static_cast<std::size_t>(outp - chunk));
            if (done != static_cast<std::size_t>(-1)) break;
            if (errno != E2BIG) {
                error = errno;
                break;
            }
        }
        return input.size() - inleft;
    }

  private:
    iconv_t cd_;
};

}  // namespace

Decoded decode(std::string_view sjis, std::string& out) {
    thread_local Iconv decoding("UTF-8", "CP932");
    if (!decoding.valid()) {  // no CP932 here: the bytes as they are
        out.append(sjis);
        return {sjis.size(), Stop::NONE};
    }
    int error = 0;
    const std::size_t taken = decoding.convert(sjis, out, error);
    return {taken, error == 0 ? Stop::NONE : error == EINVAL ? Stop::CUT : Stop::INVALID};
}

bool encode(std::string_view utf8, std::string& out) {
    thread_local Iconv encoding("CP932", "UTF-8");
    int error = 0;
    return encoding.valid() && encoding.convert(utf8, out, error) == utf8.size() && error == 0;
}

}  // namespace bookconv::cli::cp932
