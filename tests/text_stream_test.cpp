#include "common/text_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.hpp"
#include "testing/memory_stream.hpp"

namespace bookconv {
namespace {

std::string read_all(std::string_view raw, std::size_t chunk, std::size_t buffer) {
    MemorySource source(raw, chunk);
    TextReader reader(source, buffer);
    std::string text;
    for (int c; (c = reader.get()) != kEndOfText;) text += static_cast<char>(c);
    return text;
}

TEST(TextReader, DropsCarriageReturnsAndEndsAtEofByte) {
    struct Case {
        std::string_view raw, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\r\r", ""},
        {"x\r\r\ry\rz", "xyz"},
        {std::string_view("ab\x1a"
                          "cd",
                          5),
         "ab"},
        {"\x1a", ""},
        {"a\rb\x1a\r\nc", "ab"},
        {std::string_view("n\0l", 3), std::string_view("n\0l", 3)},
    };
    // Small chunks and buffers cut the input at every refill boundary.
    for (const Case& c : cases) {
        for (std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::string_view::npos}) {
            for (std::size_t buffer : {std::size_t{1}, std::size_t{4}, kStreamBufferBytes}) {
                EXPECT_EQ(read_all(c.raw, chunk, buffer), c.text)
                    << "raw=" << c.raw << " chunk=" << chunk << " buffer=" << buffer;
            }
        }
    }
}

TEST(TextReader, NothingIsReadAfterTheEofByte) {
    struct CountingSource : ByteSource {
        int reads = 0;
        std::size_t read(char* buffer, std::size_t) override {
            ++reads;
            buffer[0] = 0x1A;
            return 1;
        }
    } source;
    TextReader reader(source);
    EXPECT_EQ(reader.get(), kEndOfText);
    EXPECT_EQ(reader.get(), kEndOfText);
    EXPECT_EQ(source.reads, 1);
}

TEST(TextReader, ReadErrorIsNotTheEndOfTheText) {
    struct BrokenSource : ByteSource {
        std::size_t read(char*, std::size_t) override {
            throw ConversionError(Failure::CannotOpenBook);
        }
    } source;
    TextReader reader(source);
    try {
        reader.get();
        FAIL() << "a read error must not look like the end of the book";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.failure(), Failure::CannotOpenBook);
    }
}

// Running text moved byte by byte with get() and put(), up to and without '<'.
std::string copied_bytewise(std::string_view raw) {
    MemorySource source(raw);
    TextReader reader(source, 1);
    StringSink sink;
    TextWriter writer(sink, 2);
    for (int c; (c = reader.get()) != kEndOfText && c != '<';) writer.put(static_cast<char>(c));
    writer.flush();
    return sink.bytes;
}

TEST(TextReader, CopyingTextInBulkEqualsCopyingByteByByte) {
    const std::string line = "\x82\xa0\x82\xa2 text of a line";  // あい
    std::vector<std::string> texts = {
        "",
        "a\r\nb",
        "\r\r\n",
        "\r",
        "\n",
        "\n\n\r\n\r",
        "x\ry\rz\r\n",
        "before<after",
        "before\x1a"
        "after<",
        "\r<",
        "<",
    };
    // Line ends at every offset around the 16- and 64-byte blocks of the scan.
    for (std::size_t at = 0; at < 140; at += 3) {
        std::string text(at, 'x');
        text += "\r\n" + line + "\r\r\n\n" + std::string(at % 67, 'y') + "\r";
        texts.push_back(text);
        texts.push_back(text + "<tag");
    }
    for (const std::string& text : texts) {
        const std::string expected = copied_bytewise(text);
        for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64},
                                   std::size_t{65}, std::size_t{100}, kStreamBufferBytes}) {
            for (std::size_t out_buffer : {std::size_t{2}, std::size_t{16}, kStreamBufferBytes}) {
                MemorySource source(text, 37);
                TextReader reader(source, buffer);
                StringSink sink;
                TextWriter writer(sink, out_buffer);
                const bool found_markup = reader.copy_text(writer);
                writer.flush();
                EXPECT_EQ(sink.bytes, expected) << "buffer=" << buffer << " text=" << text;
                const std::size_t lt = text.find('<'), eof = text.find('\x1a');
                EXPECT_EQ(found_markup, lt != std::string::npos && lt < eof) << text;
                if (found_markup) {
                    EXPECT_EQ(reader.get(), text.size() > lt + 1 ? text[lt + 1] : kEndOfText);
                }
            }
        }
    }
}

// What copy_text must do, written out byte by byte: carriage returns dropped,
// a line feed written as CR LF, up to a '<' (consumed) or the end of the text
// (0x1A or the last byte).
struct CopiedText {
    std::string written;
    bool found_markup = false;
    int after = kEndOfText;  // the byte read next, after a '<'
};

CopiedText copy_text_model(std::string_view raw) {
    CopiedText copied;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char byte = raw[i];
        if (byte == '\x1a') break;
        if (byte == '\r') continue;
        if (byte == '<') {
            copied.found_markup = true;
            for (std::size_t j = i + 1; j < raw.size() && raw[j] != '\x1a'; ++j) {
                if (raw[j] != '\r') {
                    copied.after = static_cast<unsigned char>(raw[j]);
                    break;
                }
            }
            break;
        }
        if (byte == '\n') copied.written += '\r';
        copied.written += byte;
    }
    return copied;
}

void expect_copy_as_model(std::string_view raw, std::size_t cap, const std::string& what) {
    const CopiedText expected = copy_text_model(raw);
    MemorySource source(raw, cap);
    TextReader reader(source);
    StringSink sink;
    TextWriter writer(sink);
    const bool found_markup = reader.copy_text(writer);
    writer.flush();
    ASSERT_EQ(found_markup, expected.found_markup) << what;
    ASSERT_TRUE(sink.bytes == expected.written) << what;
    if (found_markup) {
        ASSERT_EQ(reader.get(), expected.after) << what;
    }
}

// Running text is scanned in blocks of 64 bytes made of four of 16; a stop
// byte in any lane of a block, a CR LF split between two blocks or between two
// reads, must come out as the byte-by-byte rules say. Sources deliver whole
// blocks and more (no cap) or reads of sizes around the block sizes.
TEST(TextReader, EveryStopByteAtEveryOffsetOfABlock) {
    const std::string_view stops[] = {"<", "\r", "\n", "\r\n", "\x1a", "\r\r\n", "\n<"};
    const std::size_t caps[] = {std::string_view::npos, 63, 64, 65, 127, 128, 129};
    // Double-byte characters in the filler, whose bytes are no stops.
    const std::string filler = "abc\x82\xa0\x82\xa2xyz\x83\x5c";
    for (const std::string_view stop : stops) {
        for (std::size_t at = 0; at < 128; ++at) {
            std::string raw;
            while (raw.size() < at) raw += filler;
            raw.resize(at);
            raw += stop;
            raw += filler + filler + "\r\nlast line" + filler + "<tag>";
            for (const std::size_t cap : caps) {
                expect_copy_as_model(raw, cap,
                                     "stop " + testing::PrintToString(std::string(stop)) + " at " +
                                         std::to_string(at) + ", reads of at most " +
                                         std::to_string(cap));
            }
        }
    }
}

// The same where the reader's buffer ends: a stop byte on either side of a
// refill, and a CR LF cut by it.
// Short text between tags takes the first-16-bytes path, which copies a
// whole block of 16 into the writer and keeps only the text: many such pieces
// in a row, into writers whose buffers fill at every offset, must come out as
// the bytes before each '<' and nothing more.
TEST(TextReader, ShortTextBetweenTagsComesOutWhole) {
    std::string raw, expected;
    for (std::size_t length = 0; length < 16; ++length) {
        for (std::size_t i = 0; i < length; ++i) {
            raw += static_cast<char>('a' + (length + i) % 26);
        }
        expected += raw.substr(raw.size() - length);
        raw += '<';
    }
    raw += std::string(16, 'z');  // every piece has 16 bytes after its start
    for (const std::size_t out_buffer : {std::size_t{2}, std::size_t{15}, std::size_t{16},
                                         std::size_t{17}, std::size_t{40}, kStreamBufferBytes}) {
        MemorySource source(raw);
        TextReader reader(source);
        StringSink sink;
        TextWriter writer(sink, out_buffer);
        for (int piece = 0; piece < 16; ++piece) {
            ASSERT_TRUE(reader.copy_text(writer)) << piece;
        }
        writer.flush();
        EXPECT_EQ(sink.bytes, expected) << "writer buffer " << out_buffer;
        EXPECT_EQ(reader.get(), 'z');
    }
}

// The stops of running text are found among the bytes up to '<' (0x3C), which
// holds blanks, digits, quotes, tabs and NULs too: those must go through as
// text wherever they stand, before a stop or after one in the same block, in
// a Shift_JIS stretch or in a long ASCII one (where the reader changes its way
// of looking for a while). Pieces of text between '<'s, copied one after the
// other, each as the byte-by-byte rules say.
TEST(TextReader, SmallBytesThatAreNoStopsGoThroughAsText) {
    const std::string_view alphabet[] = {" ",
                                         "0",
                                         "\"",
                                         "\t",
                                         std::string_view("\0", 1),
                                         "\x1b",
                                         ";",
                                         "=",
                                         ">",
                                         "\x82\xa0",
                                         "\x83\x5c",
                                         "a",
                                         "\r\n",
                                         "\n",
                                         "\r",
                                         "<",
                                         "\x82\xa2\x82\xa4"};
    std::uint32_t seed = 7;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (const std::uint32_t plain : {3u, 9u, 12u}) {  // mostly small bytes, mixed, Shift_JIS
        std::string raw;
        while (raw.size() < 20000) {
            // The stops (the last four) are rarer than the rest.
            const std::uint32_t pick = next(100) < 90 ? next(plain) : 12 + next(5);
            raw += alphabet[pick < 12 && plain == 12 ? 9 + pick % 3 : pick];
        }
        raw += '<';
        for (const std::size_t cap : {std::string_view::npos, std::size_t{100}}) {
            MemorySource source(raw, cap);
            TextReader reader(source, 1000);
            StringSink sink;
            TextWriter writer(sink);
            std::size_t from = 0;
            while (reader.copy_text(writer)) {
                writer.flush();
                const std::size_t lt = raw.find('<', from);
                ASSERT_EQ(sink.bytes, copied_bytewise(raw.substr(from, lt - from)))
                    << "plain " << plain << ", piece from " << from << ", cap " << cap;
                sink.bytes.clear();
                from = lt + 1;
            }
            EXPECT_EQ(from, raw.size()) << plain;
        }
    }
}

TEST(TextReader, EveryStopByteAroundTheEndOfTheBuffer) {
    const std::string_view stops[] = {"<", "\r\n", "\r", "\n"};
    const std::string text(kStreamBufferBytes + 256, 'x');
    for (const std::string_view stop : stops) {
        for (std::size_t at = kStreamBufferBytes - 70; at < kStreamBufferBytes + 70; ++at) {
            std::string raw = text;
            raw.replace(at, stop.size(), stop);
            raw += "<";
            for (const std::size_t cap : {std::string_view::npos, kStreamBufferBytes - 1}) {
                expect_copy_as_model(raw, cap,
                                     "stop " + testing::PrintToString(std::string(stop)) + " at " +
                                         std::to_string(at) + ", cap " + std::to_string(cap));
            }
        }
    }
}

TEST(TextWriter, WritesLineFeedsAsCrLfWhateverTheBufferSize) {
    const std::string long_line(1000, 'x');
    struct Case {
        std::string text, written;
    } cases[] = {
        {"", ""},
        {"\n\n", "\r\n\r\n"},
        {"a\nb", "a\r\nb"},
        {"\r", "\r"},  // carriage returns are not the writer's business
        {long_line + "\n" + long_line, long_line + "\r\n" + long_line},
    };
    for (const Case& c : cases) {
        for (std::size_t buffer :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, kStreamBufferBytes}) {
            StringSink bulk_sink, byte_sink;
            TextWriter bulk(bulk_sink, buffer), bytewise(byte_sink, buffer);
            bulk.write(c.text);
            for (char ch : c.text) bytewise.put(ch);
            bulk.flush();
            bytewise.flush();
            EXPECT_EQ(bulk_sink.bytes, c.written) << "buffer=" << buffer;
            EXPECT_EQ(byte_sink.bytes, c.written) << "buffer=" << buffer;
        }
    }
}

TEST(TextWriter, SinkFailureReachesTheCallerAndNothingIsWrittenTwice) {
    struct FailingOnceSink : ByteSink {
        int calls = 0;
        std::string bytes;
        void write(const char* data, std::size_t size) override {
            if (calls++ == 0) throw ConversionError(Failure::CannotWrite);
            bytes.append(data, size);
        }
    } sink;
    TextWriter writer(sink, 4);
    writer.write("abcd");
    EXPECT_THROW(writer.write("e"), ConversionError);  // the full buffer could not go out
    writer.write("f");
    writer.flush();
    EXPECT_EQ(sink.bytes, "f");
}

}  // namespace
}  // namespace bookconv
