/*
 * Builds a synthetic book line by line until a requested size is reached. The phrase lists are
 * converted once, when a Writer is constructed, and each line is then put together from phrases
 * and tags chosen by one seeded generator. Every choice advances that shared generator, so adding,
 * dropping or reordering a draw changes everything that follows it for the same seed.
 */
#include "testing/book_generator.hpp"

#include <random>
#include <string_view>
#include <vector>

#include "testing/sjis.hpp"

namespace bookconv::testing {
namespace {

// Phrases here, in the dialogue and in the names must stay wholly double-byte: line() cuts them at
// even offsets, and one single-byte character would shift the later cuts into the middle of a
// pair.
constexpr std::string_view kNarration[] = {
    "駅のホームには、もう誰もいなかった。",
    "雨は夕方から降り続いていて、線路の向こうの街灯がにじんで見える。",
    "僕は傘をたたみ、ベンチの端に腰を下ろした。",
    "改札の方から、誰かの足音が近づいてくる。",
    "時計の針は、終電の時刻を少しだけ過ぎていた。",
    "窓の外では、風が木々を大きく揺らしている。",
    "古い校舎の廊下は、夏でもひんやりとしていた。",
    "彼女はそれきり黙って、遠くの海を見つめていた。",
    "机の上には、読みかけの本と冷めた紅茶が残されている。",
    "夜明け前の空は、ゆっくりと青みを帯びていった。",
};

constexpr std::string_view kDialogue[] = {
    "「待って、まだ電車は来ないよ」",
    "「どうして、何も言ってくれなかったの？」",
    "「ごめん。でも、これだけは伝えたかったんだ」",
    "「明日も、ここに来てくれる？」",
    "「ねえ、覚えてる？　あの夏の約束」",
    "「大丈夫。きっと、また会えるから」",
};

constexpr std::string_view kNames[] = {"美咲", "悠人", "先生", "葵"};

// Picked independently of each other, so opening and closing forms need not pair up in a book.
constexpr std::string_view kFormatting[] = {
    "<BR>",
    "<W TIME=\"300\">",
    "<NL>",
    "<P>",
    "<B>",
    "</B>",
    "<WAIT TIME=\"500\">",
    "<FONT COLOR=\"#FF8080\">",
    "</FONT>",
    "<INDENT>",
    "</INDENT>",
    "<NP>",
};

class Writer {
  public:
    Writer(BookMix mix, std::uint32_t seed) : mix_(mix), random_(seed) {
        for (std::string_view s : kNarration) narration_.push_back(testing::sj(s));
        for (std::string_view s : kDialogue) dialogue_.push_back(testing::sj(s));
        for (std::string_view s : kNames) names_.push_back(testing::sj(s));
        // Carries its own line end, because a comment runs to the line feed; the two blocks below
        // close themselves, so text can follow them on the same line.
        comment_ = testing::sj("<!演出メモ: ここで場面転換 <暗転>\r\n");
        pass_ = testing::sj("<#<BGM SRC=\"12.cda\"> は演出用にそのまま残す #>");
        hidden_ = testing::sj("<<作者メモ: 後で書き直す >>");
    }

    void line(std::string& book) {
        if (mix_ == BookMix::TAG_DENSE) {
            for (int i = 0; i < 8; ++i) {
                book += tag();
                book += names_[pick(std::size(kNames))];
            }
            book += "\r\n";
            return;
        }
        // One draw decides both the extras and the dialogue: of 20 values, 0 to 5 put a resource
        // tag first, and the multiples of 3 open with speech, so 3 gives both.
        const int kind = static_cast<int>(pick(20));
        if (mix_ == BookMix::REALISTIC) {
            if (kind == 0) book += comment_;
            if (kind == 1) book += pass_;
            if (kind == 2) book += hidden_;
            if (kind < 6) book += resource_tag();
        }
        std::string text;
        if (kind % 3 == 0) {
            // The line first, then who says it: the same book from a seed
            // whatever order a compiler gives the operands of +.
            const std::string& line = dialogue_[pick(std::size(kDialogue))];
            text = names_[pick(std::size(kNames))] + line;
        }
        for (int sentences = 1 + static_cast<int>(pick(3)); sentences > 0; --sentences) {
            text += narration_[pick(std::size(kNarration))];
        }
        // A tag every 50 to 100 bytes of text.
        for (std::size_t at = 0; at < text.size();) {
            std::size_t step = 50 + pick(51);
            if (at + step >= text.size()) step = text.size() - at;
            // Never cut a double-byte character: all of the text is double-byte.
            if (step % 2) --step;
            // A remainder of one byte would have been rounded down to 0 and the loop would never
            // advance.
            if (step == 0) step = text.size() - at;
            book.append(text, at, step);
            at += step;
            if (mix_ == BookMix::REALISTIC && at < text.size()) book += tag();
        }
        book += "\r\n";
    }

  private:
    // `n` must not be 0. The plain remainder keeps books equal across standard libraries, which a
    // standard distribution would not guarantee.
    std::size_t pick(std::size_t n) { return random_() % n; }

    std::string tag() {
        if (pick(6) == 0) return resource_tag();
        return std::string(kFormatting[pick(std::size(kFormatting))]);
    }

    std::string resource_tag() {
        // Drawn even when the BGM case ignores it; always two digits, 10 to 89.
        const std::string n = std::to_string(10 + pick(80));
        switch (pick(5)) {
            case 0:
                return "<BGM SRC=\"" + std::to_string(10 + pick(14)) + ".cda\">";
            case 1:
                return "<ACT SRC=\"qim\\chara_" + n + ".qim\" FOLDER=\"BLIVA\">";
            case 2:
                return "<BACKGROUND SRC=\"QIM\\BG" + n + ".QIM\" FOLDER=\"BLIVA\">";
            case 3:
                return "<SOUND SRC=\"dat\\se" + n + ".wav\" FOLDER=\"BLIVA\">";
            default:
                return "<ACT SRC=\"qim\\face_" + n + ".qim\" FOLDER=\"BLIVA\" POS=\"LEFT\">";
        }
    }

    BookMix mix_;
    std::mt19937 random_;
    std::vector<std::string> narration_, dialogue_, names_;
    std::string comment_, pass_, hidden_;
};

}  // namespace

std::string generate_book(std::size_t bytes, BookMix mix, std::uint32_t seed) {
    Writer writer(mix, seed);
    std::string book;
    // Room for the last line to run past `bytes`.
    book.reserve(bytes + 1024);
    while (book.size() < bytes) writer.line(book);
    return book;
}

}  // namespace bookconv::testing
