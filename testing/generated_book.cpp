#include "testing/generated_book.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <vector>

namespace bookconv::testing {

std::size_t SeededChoices::below(std::size_t bound) {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::size_t>((static_cast<unsigned __int128>(z) * bound) >> 64);
}

std::size_t InputChoices::below(std::size_t bound) {
    std::size_t value = 0;
    for (std::size_t range = 1; range < bound && !input_.empty(); range <<= 8) {
        value = (value << 8) | static_cast<unsigned char>(input_.front());
        input_.remove_prefix(1);
    }
    return value % bound;
}

namespace {

// Shift_JIS of テンプレート, ウンシレーエ (its byte-wise fold), 雨の森, テスト, ソ and 表
// (both end in 0x5C, the byte of a backslash).
constexpr std::string_view kTemplate = "\x83\x65\x83\x93\x83\x76\x83\x8c\x81\x5b\x83\x67";
constexpr std::string_view kNotTemplate = "\x83\x45\x83\x93\x83\x56\x83\x8c\x81\x5b\x83\x47";
constexpr std::string_view kRainForest = "\x89\x4a\x82\xcc\x90\x58";
constexpr std::string_view kTest = "\x83\x65\x83\x58\x83\x67";
constexpr std::string_view kSo = "\x83\x5c";
constexpr std::string_view kHyou = "\x95\x5c";

constexpr std::string_view kResourceNames[] = {"ACT", "BACKGROUND", "SOUND", "BGM", "INCLUDE"};
constexpr std::string_view kOtherNames[] = {
    "BR",    "NP",    "NL",   "W",      "P",    "B",     "/B",    "FONT", "/FONT", "WAIT",
    "COVER", "COVER", "ICON", "/SOUND", "/BGM", "EVENT", "TITLE", "A",    "TRAP",  "INDENT"};
constexpr std::string_view kUnknownNames[] = {"Foo", "BGMX", "/BR", "/NL", "ACTS", "X", "/"};
constexpr std::string_view kPlainAttributes[] = {"TIME", "COLOR", "A", "B", "HREF", "ID", "X"};
// Names that the resource rules must not take for SRC or FOLDER.
constexpr std::string_view kNearNames[] = {"SR", "SRCX", "FOLDE", "FOLDERS", "S", "XSRC"};
// The bytes the grammar gives a meaning to, and a few that only look like it.
// (0x1A, which ends the book, is put in far less often.)
constexpr char kOddBytes[] = {'<',  '>', '"', '=',  '#',    ' ',    '\n',   '\r',
                              '\0', '!', '/', '\t', '\x81', '\x83', '\x5c', '\xff'};

class BookMaker {
  public:
    BookMaker(Choices& choices, std::size_t bytes) : choices_(choices), bytes_(bytes) {}

    std::string make() {
        // Most books hold nothing that stops a conversion, so that all of them
        // is read; in the others a tag over a limit may come anywhere.
        may_fail_ = chance(20);
        while (book_.size() < bytes_ && !choices_.exhausted()) piece();
        if (chance(30)) left_open();
        return std::move(book_);
    }

  private:
    std::size_t pick(std::size_t bound) { return choices_.below(bound); }
    bool chance(std::size_t percent) { return pick(100) < percent; }
    template <typename T, std::size_t N>
    const T& one_of(const T (&items)[N]) {
        return items[pick(N)];
    }

    // Lengths around the edges of 16- and 64-byte blocks, and some long ones.
    std::size_t length() {
        switch (pick(7)) {
            case 0:
                return pick(4);
            case 1:
                return 13 + pick(7);
            case 2:
                return 29 + pick(7);
            case 3:
                return 45 + pick(36);
            case 4:
                return 62 + pick(5);
            case 5:
                return 126 + pick(5);
            default:
                return 150 + pick(200);
        }
    }

    std::string text_byte() {
        switch (pick(24)) {
            case 0:
                return "\n";
            case 1:
                return "\r\n";
            case 2:
                return chance(20) ? "\r" : " ";
            case 3:
                return std::string(1, "\">#!/\\\t"[pick(7)]);
            case 4:
            case 5: {
                // A double-byte character (its second byte may be a backslash
                // or a letter), now and then a lead byte alone.
                static constexpr char kLeads[] = {'\x81', '\x82', '\x83', '\x88',
                                                  '\x93', '\xe0', '\xea', '\xfc'};
                static constexpr char kTrails[] = {'\x40', '\x5c', '\x7e', '\x80',
                                                   '\x9f', '\xa0', '\xfc', 'A'};
                std::string pair(1, one_of(kLeads));
                if (!chance(5)) pair += one_of(kTrails);
                return pair;
            }
            case 6:
                return chance(10) ? std::string(1, '\0') : "x";
            default:
                return std::string(1, "abcdefghijKLMNOPQ0123"[pick(21)]);
        }
    }

    std::string text(std::size_t bytes) {
        std::string run;
        while (run.size() < bytes) run += text_byte();
        return run;
    }

    // The content of a comment line or a block: letters, with line feeds at
    // any offset and the bytes that matter in that state.
    std::string content(std::string_view special) {
        std::string run;
        const std::size_t bytes = length();
        while (run.size() < bytes) {
            switch (pick(10)) {
                case 0:
                    run += chance(70) ? "\n" : "\r\n";
                    break;
                case 1:
                    run += special[pick(special.size())];
                    break;
                case 2:
                    run += text_byte();
                    break;
                default:
                    run += "abcdefgh"[pick(8)];
                    break;
            }
        }
        return run;
    }

    std::string folded_randomly(std::string_view name) {
        std::string folded(name);
        const std::size_t how = pick(4);
        for (char& c : folded) {
            const bool lower = how == 1 || (how == 2 && chance(50));
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return folded;
    }

    std::string path() {
        static constexpr std::string_view kComponents[] = {
            "qim", "QIM", "dat", "Dat", "ev", "x", "DAT1", "qims", "a", "update", "wav"};
        static constexpr std::string_view kTitleImages[] = {"QIM\\FRONT_PL.QIM", "qim/front_em.qim",
                                                            "Qim\\Front_Em.qim"};
        if (chance(10)) return std::string(one_of(kTitleImages));
        if (chance(4)) return std::string(191 + pick(4), 'x') + "\\qim.";
        std::string value;
        for (std::size_t parts = 1 + pick(5); parts > 0; --parts) {
            if (!value.empty()) value += "\\/."[pick(3)];
            switch (pick(8)) {
                case 0:
                    value += kTest;
                    break;
                case 1:
                    value += chance(50) ? kSo : kHyou;
                    break;
                default:
                    value += one_of(kComponents);
                    break;
            }
        }
        return value;
    }

    std::string source_of(std::string_view kind) {
        if (kind == "BGM") {
            static constexpr std::string_view kMusic[] = {
                "05.cda",  "12.CDA",       "02.cda",        "23.cda",       "99.cda", "1.cda",
                "05.cdax", "crimson GATE", "Quiet Lantern", "paper boats ", "x"};
            if (chance(25)) return std::string(kRainForest);
            return std::string(one_of(kMusic));
        }
        if (kind == "INCLUDE") {
            switch (pick(5)) {
                case 0: {
                    // One choice after the other: the operands of + are
                    // evaluated in no set order, and every compiler must
                    // build the same book from a seed.
                    std::string include = folded_randomly("BLIVA\\") + std::string(kTemplate);
                    return include + folded_randomly(".VREL");
                }
                case 1:
                    return "BLIVA/" + std::string(kTemplate) + ".vrel";
                case 2:
                    return "BLIVA\\" + std::string(kNotTemplate) + ".VREL";
                case 3:
                    return "BLIVA\\other.vrel";
                default:
                    return path();
            }
        }
        return path();
    }

    std::string folder() {
        static constexpr std::string_view kFolders[] = {"BLIVA", "BLIVA", "BLIVA",    "BLIVA",
                                                        "bliva", "",      "BLIVA_TE", "BLIVAX"};
        return std::string(one_of(kFolders));
    }

    struct Attribute {
        std::string name, value;
    };

    std::vector<Attribute> attributes_of(std::string_view name) {
        std::vector<Attribute> attributes;
        std::string kind(name);
        for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!kind.empty() && kind.front() == '/') kind.erase(0, 1);
        const bool resource = kind == "ACT" || kind == "BACKGROUND" || kind == "SOUND" ||
                              kind == "BGM" || kind == "INCLUDE";
        if (resource) {
            if (!chance(10)) attributes.push_back({folded_randomly("SRC"), source_of(kind)});
            if (chance(70)) {
                const Attribute folder_attribute{folded_randomly("FOLDER"), folder()};
                attributes.insert(chance(50) ? attributes.end() : attributes.begin(),
                                  folder_attribute);
            }
            if (chance(10)) attributes.push_back({folded_randomly("SRC"), source_of(kind)});
            if (chance(10)) attributes.push_back({"FOLDER", folder()});
        }
        for (std::size_t extra = chance(30) ? pick(4) : 0; extra > 0; --extra) {
            Attribute plain{std::string(chance(20) ? one_of(kNearNames) : one_of(kPlainAttributes)),
                            text(pick(12))};
            attributes.insert(
                attributes.begin() + static_cast<std::ptrdiff_t>(pick(attributes.size() + 1)),
                std::move(plain));
        }
        if (chance(3)) {
            // As many attributes as a tag may hold, or one more (a BGM tag
            // without a folder gets one from its rule).
            const std::size_t most = kind == "BGM" && !may_fail_ ? 9 : 10;
            while (attributes.size() < most + (may_fail_ && chance(10) ? 1 : 0))
                attributes.push_back(
                    {std::string("A").append(std::to_string(attributes.size())), "1"});
        }
        return attributes;
    }

    std::string tag_name() {
        switch (pick(20)) {
            case 0:
                return std::string(may_fail_ && chance(10) ? 50 : 49, 'N');
            case 1:
            case 2:
                return std::string(one_of(kUnknownNames));
            default:
                if (chance(50)) return folded_randomly(one_of(kResourceNames));
                return folded_randomly(one_of(kOtherNames));
        }
    }

    // A name or value with one of the bytes that matter put in somewhere.
    void with_odd_byte(std::string& item) {
        const std::size_t at = pick(item.size() + 1);  // first: arguments have no set order
        item.insert(at, 1, chance(1) ? '\x1a' : one_of(kOddBytes));
    }

    std::string value_of_size(std::string value) {
        if (chance(5)) value.resize(may_fail_ && chance(10) ? 200 : 198 + pick(2), 'v');
        if (chance(5)) value.clear();
        return value;
    }

    // Where the normalised form has one space or nothing: blanks of the
    // grammar (a tab is none: between items it begins a name, around '=' it
    // stops the conversion), and after '<' a space first, for a line feed
    // there would be the first byte of the name.
    enum class Place { AFTER_OPEN, BETWEEN_ITEMS, AROUND_EQUALS };
    std::string blank(Place place, bool may_be_empty = false) {
        static constexpr std::string_view kBlanks[] = {" ", "  ", "\n", "\r\n", " \n ", "\t"};
        if (may_be_empty && chance(30)) return "";
        switch (place) {
            case Place::AFTER_OPEN:
                return chance(70) ? " " : " \n ";
            case Place::BETWEEN_ITEMS:
                return std::string(one_of(kBlanks));
            case Place::AROUND_EQUALS:
                return may_fail_ ? std::string(one_of(kBlanks)) : std::string(kBlanks[pick(5)]);
        }
        return " ";
    }

    std::string tag() {
        std::string name = tag_name();
        std::vector<Attribute> attributes = attributes_of(name);
        for (Attribute& attribute : attributes) attribute.value = value_of_size(attribute.value);
        // A '"' in a value makes two attributes of one.
        if (chance(15) && (may_fail_ || attributes.size() < 9)) {
            std::string& item = attributes.empty() || chance(30)
                                    ? name
                                    : (chance(50) ? attributes[pick(attributes.size())].name
                                                  : attributes[pick(attributes.size())].value);
            with_odd_byte(item);
        }
        if (chance(3) && !attributes.empty()) attributes[pick(attributes.size())].name.clear();
        if (chance(3) && !attributes.empty())
            attributes.back().name.resize(may_fail_ && chance(10) ? 50 : 49, 'n');
        if (!may_fail_) {
            // Within the limits, and no '=' in a name, which stops the
            // conversion at the byte after it.
            const auto keep = [](std::string& item, std::size_t limit, bool name) {
                // After a '"' in a value the rest of it is read as a name.
                if (!name && item.find('"') != std::string::npos) limit = 40;
                if (item.size() > limit) item.resize(limit);
                if (name) std::replace(item.begin(), item.end(), '=', '_');
            };
            keep(name, 49, true);
            for (Attribute& attribute : attributes) {
                keep(attribute.name, 49, true);
                keep(attribute.value, 199, false);
            }
        }

        std::string bytes = "<";
        if (chance(65)) {
            // The normalised form, as emit_tag writes it.
            bytes += name;
            for (const Attribute& attribute : attributes)
                bytes += " " + attribute.name + "=\"" + attribute.value + "\"";
            return bytes + ">";
        }
        if (chance(30)) bytes += blank(Place::AFTER_OPEN);
        bytes += name;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            bytes += blank(Place::BETWEEN_ITEMS, i > 0);
            bytes += attributes[i].name;
            // A name without a value; the last one would take the '>' and
            // the text after it into its name.
            if ((i + 1 < attributes.size() || may_fail_) && chance(5)) continue;
            if (chance(20)) bytes += blank(Place::AROUND_EQUALS);
            bytes += "=";
            if (chance(20)) bytes += blank(Place::AROUND_EQUALS);
            bytes += "\"" + attributes[i].value + "\"";
        }
        if (chance(30)) bytes += blank(Place::AROUND_EQUALS);
        return bytes + ">";
    }

    // A tag made before, as it was or with one small difference.
    std::string repeated_tag() {
        std::string bytes = recent_[pick(recent_.size())];
        if (chance(50)) return bytes;
        const std::size_t at = 1 + pick(bytes.size() - 1);
        static constexpr char kChanges[] = {'\n', 'Q', 'q',  ' ',    '"', '=', '>',
                                            '<',  '#', '\0', '\x83', 'A', 'a'};
        // A value must begin with '"', and a name never holds '=': either
        // stops the conversion.
        if (!may_fail_ && (bytes[at - 1] == '=' || bytes[at] == '=')) return bytes;
        const auto change = [&] {
            const char byte = one_of(kChanges);
            return byte == '=' && !may_fail_ ? 'Q' : byte;
        };
        switch (pick(4)) {
            case 0:
                bytes[at] = change();
                break;
            case 1:
                bytes.erase(at, 1);
                break;
            case 2:
                if (may_fail_) {
                    bytes.insert(at, 1, change());  // a 49-byte name gets too long
                } else {
                    bytes[at] = change();
                }
                break;
            default:
                if (std::isalpha(static_cast<unsigned char>(bytes[at])))
                    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
                break;
        }
        return bytes;
    }

    // A short formatting tag in the normalised form, such as the memo of
    // recent tags keeps: <W TIME="300">, <FONT COLOR="#FF8080">.
    std::string formatting_tag() {
        static constexpr std::string_view kNames[] = {"W", "FONT", "WAIT", "B", "NP", "P", "ICON"};
        std::string bytes = "<";
        bytes += folded_randomly(one_of(kNames));
        for (std::size_t count = pick(4); count > 0; --count) {
            bytes += ' ';
            bytes += one_of(kPlainAttributes);
            bytes += "=\"";
            for (std::size_t length = pick(8); length > 0; --length)
                bytes += "0123456789#ABCDEF"[pick(17)];
            bytes += "\"";
        }
        return bytes + ">";
    }

    // A tag the memo may hold, again: as it was, or of the same length with
    // one byte changed anywhere, so that it can only be told apart by all of
    // its bytes.
    std::string same_length_variant(std::string bytes) {
        if (chance(40) || bytes.size() < 3) return bytes;
        static constexpr char kChanges[] = {'0', '7', 'Q', 'a', '#', ' ', '\n', '\x83', '!'};
        bytes[1 + pick(bytes.size() - 2)] = one_of(kChanges);
        return bytes;
    }

    void any_tag() {
        std::string bytes;
        if (!formatting_.empty() && chance(30)) {
            bytes = same_length_variant(formatting_[pick(formatting_.size())]);
        } else if (chance(15)) {
            bytes = formatting_tag();
            formatting_.push_back(bytes);
            if (formatting_.size() > 4) formatting_.pop_front();
        } else {
            bytes = !recent_.empty() && chance(35) ? repeated_tag() : tag();
            recent_.push_back(bytes);
            if (recent_.size() > 6) recent_.pop_front();
        }
        book_ += bytes;
        // Mostly enough text after the tag for the memo to look it up.
        book_ += text(chance(75) ? 16 + pick(33) : pick(4));
    }

    void piece() {
        switch (pick(16)) {
            case 0:
            case 1:
                book_ += text(length());
                break;
            case 2:
                book_ += "<!" + content("<>#\"");
                book_ += chance(80) ? "\n" : "\r\n";
                break;
            case 3: {
                std::string block = content("<>#\"#");
                if (!block.empty() && block.back() == '#') block += 'x';
                book_ += "<#" + block + "#>";
                break;
            }
            case 4: {
                std::string block = content("<>#\">");
                if (!block.empty() && block.back() == '>') block += 'x';
                book_ += "<<" + block + ">>";
                break;
            }
            case 5:
                if (chance(20)) {
                    static constexpr std::string_view kOpeners[] = {"<>", "<\n", "<=",    "<\"",
                                                                    "</", "< >", "<\r\n>"};
                    book_ += one_of(kOpeners);
                    // What the opener began ends before the next tag can
                    // become part of it.
                    if (!may_fail_) book_ += "x>";
                } else if (chance(1)) {
                    book_ += '\x1a';  // the rest is no longer the book
                }
                break;
            default:
                any_tag();
                break;
        }
    }

    // The book ends inside markup.
    void left_open() {
        static constexpr std::string_view kOpen[] = {
            "<",          "<P", "<P ",    "<P A",   "<P A ",   "<P A=",  "<P A=\"x",
            "<P A=\"x\"", "< ", "<!open", "<#open", "<#open#", "<<open", "<<open>"};
        book_ += one_of(kOpen);
    }

    Choices& choices_;
    std::size_t bytes_;
    bool may_fail_ = false;
    std::string book_;
    std::deque<std::string> recent_;
    std::deque<std::string> formatting_;
};

}  // namespace

std::string generated_book(Choices& choices, std::size_t bytes) {
    return BookMaker(choices, bytes).make();
}

std::string generated_book(std::uint64_t seed, std::size_t bytes) {
    SeededChoices choices(seed);
    return generated_book(choices, bytes);
}

}  // namespace bookconv::testing
