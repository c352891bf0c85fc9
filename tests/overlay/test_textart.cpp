/*
 * Checks the way text art takes from a file to the text screen: loadASCII reads it, textRipple
 * makes an altered copy, and textPrint draws it, obeying the colour escapes inside. The printing
 * tests draw on the in-memory console and read the character and attribute planes back, so
 * textInit must run before any of them prints. The ripple tests need no screen; they prefill the
 * destination with 'U' so that a byte left alone differs from a written one. The loading tests use
 * real files in a temporary folder, and fatal errors are provoked in a child process because
 * loadASCII ends the program.
 */
#include "overlay/textart.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The escape byte as a string, to build texts without hex escapes running into their digits.
const std::string ESC(1, static_cast<char>(ESCAPE_BYTE));

// The plane is stored row by row, so with 80 columns the cell (5, 4) is at index 4 * 80 + 5 = 325.
// Nothing checks the range: callers must stay inside the grid.
uint8_t charAt(int x, int y) {
    return textScreen().charPlane[y * TEXT_WIDTH + x];
}
// The background is in the high four bits and the foreground in the low four: textSetColour(4, 1)
// gives 0x14.
uint8_t attrAt(int x, int y) {
    return textScreen().attrPlane[y * TEXT_WIDTH + x];
}

// Each test starts with a fresh screen and light colour 7 on 0, attribute 0x07. The tests rely on
// an unwritten cell reading as character 0, which is how they show that nothing was drawn there.
struct TextPrintTest : ::testing::Test {
    void SetUp() override {
        consoleSelect(consoleMemoryBackend());
        // A fatal failure here makes googletest skip the test body, so no test prints to a screen
        // that did not start.
        ASSERT_EQ(textInit(), 0);
        textSetColour(7, 0);
    }
    void TearDown() override { textShutdown(); }
    // Prints from a buffer of exactly the text's bytes and its NUL, so that any read past the end
    // shows under the address sanitizer.
    static void print(const std::string& bytes, int x0 = 0, int y0 = 0) {
        std::vector<char> exact(bytes.begin(), bytes.end());
        exact.push_back(0);
        textPrint(exact.data(), x0, y0);
    }
};

TEST_F(TextPrintTest, LineEndsReturnToTheStartColumn) {
    print("AB\nC");
    EXPECT_EQ(charAt(0, 0), 'A');
    EXPECT_EQ(charAt(1, 0), 'B');
    EXPECT_EQ(charAt(0, 1), 'C');
    // Still 0: the line feed moves the pen and takes no cell of its own.
    EXPECT_EQ(charAt(2, 0), 0);
    // With a start column of 5, the line feed returns to column 5 of the next row and not to
    // column 0.
    print("xy\nz", 5, 3);
    EXPECT_EQ(charAt(5, 3), 'x');
    EXPECT_EQ(charAt(6, 3), 'y');
    EXPECT_EQ(charAt(5, 4), 'z');
    EXPECT_EQ(attrAt(5, 4), 0x07);
}

TEST_F(TextPrintTest, SpacesAreTransparent) {
    // Puts a marked cell in other colours where the space will fall. Both its character and its
    // 0x14 must survive, so a space may neither erase nor recolour.
    textSetColour(4, 1);
    textPutChar(1, 0, '#');
    textSetColour(7, 0);
    print("A B");
    EXPECT_EQ(charAt(0, 0), 'A');
    EXPECT_EQ(charAt(1, 0), '#');
    EXPECT_EQ(attrAt(1, 0), 0x14);
    EXPECT_EQ(charAt(2, 0), 'B');
}

TEST_F(TextPrintTest, EscapeDigits) {
    // An escape is followed by the foreground digit, then the background digit: "1E" is 1 on 14,
    // attribute 0xE1. Characters below 'A' count from '0', so ':' is 10 and '?' is 15, giving
    // 0xFA. If either value lies outside 0..15, both colours stay as they were.
    struct Case {
        const char* name;
        std::string text;
        uint8_t attr; // of the x that follows, with 7 on 0 current before
    } cases[] = {
        {"upper case", ESC + "1Ex", 0xE1},
        {"digits", ESC + "90x", 0x09},
        {"lower case changes nothing", ESC + "1ex", 0x07},
        {"one digit out of range changes neither colour", ESC + "G1x", 0x07},
        {"punctuation below 'A' counts from '0'", ESC + ":?x", 0xFA},
        {"digit below '0'", ESC + "/1x", 0x07},
    };
    for (const Case& c : cases) {
        // Colours set by an escape outlive the print, so without this a case that expects no
        // change would see the colours of the case before it.
        textSetColour(7, 0);
        print(c.text);
        EXPECT_EQ(charAt(0, 0), 'x') << c.name;
        EXPECT_EQ(attrAt(0, 0), c.attr) << c.name;
        // The escape and its two digits take no cell, even when the digits are rejected; only the
        // x is drawn.
        EXPECT_EQ(charAt(1, 0), 0) << c.name;
    }
}

TEST_F(TextPrintTest, ColoursStayAtTheLastEscape) {
    print(ESC + "C0a" + ESC + "3Bb");
    EXPECT_EQ(attrAt(0, 0), 0x0C);
    EXPECT_EQ(attrAt(1, 0), 0xB3);
    // A character put directly, after the print has returned, still takes the last escape's
    // colours: they are the screen's current colours, not local to the call.
    textPutChar(9, 9, 'q');
    EXPECT_EQ(attrAt(9, 9), 0xB3);
}

TEST_F(TextPrintTest, TwoEscapesInARowPrintTheSecond) {
    // The byte right after an escape's two digits is drawn as it is, even when it is the escape
    // byte itself. So 0xA3 appears as a character, "42" loses its meaning as colours and is plain
    // text, and all four cells keep 0xE1 from the first escape.
    print(ESC + "1E" + ESC + "42z");
    EXPECT_EQ(charAt(0, 0), 0xA3);
    EXPECT_EQ(charAt(1, 0), '4');
    EXPECT_EQ(charAt(2, 0), '2');
    EXPECT_EQ(charAt(3, 0), 'z');
    for (int x = 0; x < 4; ++x) EXPECT_EQ(attrAt(x, 0), 0xE1) << x;
}

TEST_F(TextPrintTest, EscapeCutByTheEndStopsPrinting) {
    // The text ends once directly after the escape byte and once after a single digit. In both,
    // the reader must notice the NUL before taking it as a digit and stepping over it.
    for (const std::string& cut : {std::string("ab") + ESC, std::string("ab") + ESC + "1"}) {
        // Restarting the screen clears the cells of the first round, which would otherwise satisfy
        // the checks for 'a' and 'b' in the second.
        textShutdown();
        ASSERT_EQ(textInit(), 0);
        textSetColour(7, 0);
        print(cut);
        EXPECT_EQ(charAt(0, 0), 'a');
        EXPECT_EQ(charAt(1, 0), 'b');
        EXPECT_EQ(charAt(2, 0), 0);
        EXPECT_EQ(charAt(3, 0), 0);
        // A cell drawn afterwards shows that half an escape changed no colour.
        textPutChar(5, 5, 'c');
        EXPECT_EQ(attrAt(5, 5), 0x07);
    }
}

TEST_F(TextPrintTest, TextPastTheGridIsDropped) {
    std::string wide(100, 'w');
    // The 100 characters cover columns -10..89, so the grid's columns 0..79 are all filled while
    // both ends are dropped. The lines land on rows 48 and 49, the last two.
    print(wide + "\n" + wide, -10, 48);
    EXPECT_EQ(charAt(0, 48), 'w');
    EXPECT_EQ(charAt(79, 48), 'w');
    EXPECT_EQ(charAt(0, 49), 'w');
    EXPECT_EQ(charAt(0, 47), 0);
    // A pen far to the right or below never wraps back into the grid.
    print("far", 2147483646, 0);
    // Two line feeds from the largest int would overflow a plain int row counter, as would three
    // characters from column 2147483646.
    print("\n\nlow", 0, 2147483647);
    // Stops at row 47 because rows 48 and 49 hold the w's printed above.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < TEXT_WIDTH; ++x) ASSERT_EQ(charAt(x, y), 0) << x << "," << y;
}

// The function does no range check of its own: it subtracts '0' below 'A', and 'A' - 10 from there
// on, leaving it to the caller to reject values outside 0..15. So 'a' is 97 - 55 = 42. The byte
// 0xA3 is -93 as a signed char, which gives -93 - 48 = -141.
TEST(HexDigitValue, DigitsLettersAndTheRest) {
    struct {
        char c;
        int32_t value;
    } cases[] = {
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'G', 16},
        {'a', 42},
        {'e', 46},
        {':', 10},
        {'?', 15},
        {'@', 16},
        {'/', -1},
        {' ', -16},
        {static_cast<char>(0xA3), -141},
    };
    for (auto& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << static_cast<int>(c.c);
}

// ---- textRipple ------------------------------------------------------------------------------

constexpr int CENTRE = 25 * 80; // column 0, row 25: distance 0 from the wave's centre

// Source and destination for one ripple over a layout of 80 by 50 cells. The destination has 64
// spare bytes after the layout's buffer, so a write past the terminator shows up as a changed 'U'.
struct RippleBuffers {
    std::vector<char> source;
    std::vector<char> destination;
    // A full layout of '.' with one character at the centre, terminated after the layout.
    explicit RippleBuffers(uint8_t centre, char fill = '.')
        : source(RIPPLE_BUFFER_BYTES, fill), destination(RIPPLE_BUFFER_BYTES + 64, 'U') {
        // The terminator takes the last byte, index 4000, just after the 80 * 50 cells. It is
        // needed because the copy ends at a NUL in the source.
        source[RIPPLE_BUFFER_BYTES - 1] = 0;
        source[CENTRE] = static_cast<char>(centre);
    }
    // The last two coordinates are exclusive, so 0, 0, 80, 50 is the whole layout.
    void ripple(double time) { textRipple(source.data(), destination.data(), 0, 0, 80, 50, time); }
    // Through uint8_t, codes above 0x7F compare equal to their table values; as a signed char they
    // would be negative.
    uint8_t at(int k) const { return static_cast<uint8_t>(destination[k]); }
};

// For a time of zero or less the call returns without writing a byte, not even the terminator, so
// what the destination held before stays valid.
TEST(TextRipple, NoTimeLeavesTheDestination) {
    for (double time : {0.0, -1.0, -1000.0}) {
        RippleBuffers b(0xBA);
        b.ripple(time);
        for (size_t k = 0; k < b.destination.size(); ++k)
            ASSERT_EQ(b.destination[k], 'U') << time << " " << k;
    }
}

TEST(TextRipple, TimeOneCopiesTheWholeLayoutAndTerminatesIt) {
    // Neither '#' nor '.' is a double-line code, so the wave has nothing to change and the copy
    // must match byte for byte.
    RippleBuffers b('#');
    b.ripple(1.0);
    for (int k = 0; k < 4000; ++k) ASSERT_EQ(b.destination[k], b.source[k]) << k;
    EXPECT_EQ(b.destination[4000], 0);
    for (size_t k = 4001; k < b.destination.size(); ++k) ASSERT_EQ(b.destination[k], 'U') << k;
}

TEST(TextRipple, TheWaveAtTheCentreCell) {
    // At this cell the wave is m = sin(-time / 200). For a double-line code, m near 1 gives the
    // single-line form, m near 0 a star, and m near -1 leaves it unchanged. For example, time 1000
    // gives sin(-5), about 0.959, so 0xBA becomes 0xB3.
    struct Case {
        double time;
        uint8_t in, out;
    } cases[] = {
        {1000.0, 0xBA, 0xB3},                          // m = sin(-5) ~ 0.959: single line
        {628.0, 0xBA, '*'},                            // m ~ -0.0016: star
        {1.0, 0xBA, '*'},                              // m = sin(-0.005): star
        {1000.0, 'x', 'x'},                            // other bytes never change
        {628.0, 'x', 'x'},    {314.0 * 5, 0xBA, 0xBA}, // m = sin(-7.85) ~ -1: unchanged
    };
    for (const Case& c : cases) {
        RippleBuffers b(c.in);
        b.ripple(c.time);
        EXPECT_EQ(b.at(CENTRE), c.out) << c.time << " " << static_cast<int>(c.in);
        EXPECT_EQ(b.at(CENTRE + 1), '.');
    }
}

TEST(TextRipple, EveryDoubleLineCodeAndNoOther) {
    // Each pair is a code page 437 double-line character and the single-line one of the same
    // shape, such as the vertical bars 0xBA and 0xB3. Codes that mix single and double lines, such
    // as 0xB5, are not in the table and must pass through unchanged.
    const uint8_t pairs[][2] = {{0xB9, 0xB4}, {0xBA, 0xB3}, {0xBB, 0xBF}, {0xBC, 0xD9},
                                {0xC8, 0xC0}, {0xC9, 0xDA}, {0xCA, 0xC1}, {0xCB, 0xC2},
                                {0xCC, 0xC3}, {0xCD, 0xC4}, {0xCE, 0xC5}};
    bool isDouble[256] = {};
    for (auto& p : pairs) {
        RippleBuffers b(p[0]);
        b.ripple(1000.0);
        EXPECT_EQ(b.at(CENTRE), p[1]) << std::hex << static_cast<int>(p[0]);
        // The buffers can be used again because the ripple writes to the destination only: the
        // source still holds the double-line code.
        b.ripple(628.0);
        EXPECT_EQ(b.at(CENTRE), '*') << std::hex << static_cast<int>(p[0]);
        isDouble[p[0]] = true;
    }
    // Starts at 1, since a 0 at the centre would be the source's terminator and end the copy
    // there.
    for (int c = 1; c < 256; ++c) {
        if (isDouble[c]) continue;
        RippleBuffers b(static_cast<uint8_t>(c));
        b.ripple(1000.0);
        EXPECT_EQ(b.at(CENTRE), c) << std::hex << c;
        b.ripple(628.0);
        EXPECT_EQ(b.at(CENTRE), c) << std::hex << c;
    }
}

TEST(TextRipple, CopyEndsAtTheSourceNul) {
    // A short text in an exact buffer: nothing past its NUL is read (the address sanitizer would
    // see it) or written.
    const std::string text = "ab\n";
    // Four bytes in all: 'a', 'b', the line feed and the NUL. The rectangle asks for 4000 cells,
    // so only the NUL keeps the copy inside this buffer.
    std::vector<char> source(text.begin(), text.end());
    source.push_back(0);
    std::vector<char> destination(RIPPLE_BUFFER_BYTES, 'U');
    textRipple(source.data(), destination.data(), 0, 0, 80, 50, 1000.0);
    EXPECT_EQ(std::string(destination.data()), text);
    for (size_t k = text.size() + 1; k < destination.size(); ++k) ASSERT_EQ(destination[k], 'U') << k;
    // A rectangle that skips the NUL's column ends the copy at its next cell all the same.
    std::fill(destination.begin(), destination.end(), 'U');
    // The NUL is at column 3 and the rectangle starts at column 10, so no visited cell holds it.
    // The copy must still know the text is over, write a terminator at 10, and leave 9 and 11
    // alone.
    textRipple(source.data(), destination.data(), 10, 0, 80, 50, 1000.0);
    EXPECT_EQ(destination[10], 0);
    EXPECT_EQ(destination[9], 'U');
    EXPECT_EQ(destination[11], 'U');
}

TEST(TextRipple, RectanglesAreClampedToTheLayout) {
    RippleBuffers b('#');
    // Coordinates beyond the layout are cut to 0..80 and 0..50, so this equals a copy of the whole
    // layout.
    textRipple(b.source.data(), b.destination.data(), -100, -100, 1000, 1000, 1.0);
    for (int k = 0; k < 4000; ++k) ASSERT_EQ(b.destination[k], b.source[k]) << k;
    EXPECT_EQ(b.destination[4000], 0);
    for (size_t k = 4001; k < b.destination.size(); ++k) ASSERT_EQ(b.destination[k], 'U') << k;

    // Columns 2..3 of rows 1..2: those bytes, and the terminator after the whole layout; every
    // other byte of the layout keeps what the destination held.
    RippleBuffers c('#', 'r');
    textRipple(c.source.data(), c.destination.data(), 2, 1, 4, 3, 1.0);
    for (int k = 0; k < 4000; ++k) {
        const int x = k % 80, y = k / 80;
        const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
        ASSERT_EQ(c.destination[k], inside ? 'r' : 'U') << x << "," << y;
    }
    EXPECT_EQ(c.destination[4000], 0);
    for (size_t k = 4001; k < c.destination.size(); ++k) ASSERT_EQ(c.destination[k], 'U') << k;
    // The last row only: the terminator still after the layout, not after the row's last cell.
    RippleBuffers e('#', 'r');
    // The last byte copied is 49 * 80 + 39 = 3959, yet the terminator goes to 4000.
    textRipple(e.source.data(), e.destination.data(), 0, 49, 40, 50, 1.0);
    EXPECT_EQ(e.destination[49 * 80 + 39], 'r');
    EXPECT_EQ(e.destination[49 * 80 + 40], 'U');
    EXPECT_EQ(e.destination[4000], 0);
    // Empty rectangles copy nothing.
    RippleBuffers d('#');
    // The three are empty in different ways: left equals right, top equals bottom, and a left edge
    // of 90 that lies beyond the 80 columns. None of them may write even the terminator.
    textRipple(d.source.data(), d.destination.data(), 5, 10, 5, 20, 1.0);
    textRipple(d.source.data(), d.destination.data(), 0, 30, 80, 30, 1.0);
    textRipple(d.source.data(), d.destination.data(), 90, 0, 100, 50, 1.0);
    for (size_t k = 0; k < d.destination.size(); ++k) ASSERT_EQ(d.destination[k], 'U') << k;
}

// ---- loadASCII -------------------------------------------------------------------------------

struct LoadTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/zk_textart_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The files must go first, because rmdir removes only an empty folder. A path written
        // several times is listed several times; the later removals just fail.
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> files;
    // Writes the bytes to a file in the test's folder, replacing one of the same name, and notes
    // the path for TearDown. Binary mode keeps CR and 0x1A exactly as given.
    std::string write(const char* name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files.push_back(path);
        return path;
    }
};

TEST_F(LoadTest, TextModeReading) {
    // "file" holds the bytes on disk and "text" what must arrive in memory. Only a CR directly
    // before an LF is dropped, so CR CR LF keeps its first CR.
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    } cases[] = {
        {"plain", "ab\ncd\n", "ab\ncd\n"},
        {"CR LF", "ab\r\ncd\r\n", "ab\ncd\n"},
        {"lone CR stays", "a\rb\r", "a\rb\r"},
        {"CR CR LF", "a\r\r\nb", "a\r\nb"},
        {"0x1A ends the input",
         std::string("ab\r\n\x1A"
                     "cd\r\n"),
         "ab\n"},
        {"empty", "", ""},
        {"high bytes", ESC + "1E\xBA\xCD", ESC + "1E\xBA\xCD"},
    };
    for (const Case& c : cases) {
        const std::string path = write("art.txt", c.file);
        char* text = nullptr;
        // The result follows the file and not the text: "ab\r\ncd\r\n" has 8 bytes and returns 9,
        // though only 6 characters remain.
        const int32_t size = loadASCII(path.c_str(), &text);
        ASSERT_NE(text, nullptr) << c.name;
        // The size on disk plus one, however much text mode kept.
        EXPECT_EQ(size, static_cast<int32_t>(c.file.size() + 1)) << c.name;
        EXPECT_EQ(std::string(text), c.text) << c.name;
        // The buffer belongs to the caller and is released with free.
        std::free(text);
    }
}

TEST_F(LoadTest, LoadedArtPrints) {
    consoleSelect(consoleMemoryBackend());
    ASSERT_EQ(textInit(), 0);
    // The escape sets 14 on 1, attribute 0x1E, and the line feed does not end it: the second row
    // is checked for the same colours. The space between the two bars is transparent, so its cell
    // stays 0.
    const std::string path = write("art.txt", ESC + "E1\xC9\xCD\xBB\r\n\xBA \xBA\r\n");
    char* text = nullptr;
    EXPECT_EQ(loadASCII(path.c_str(), &text), 14); // 13 bytes on disk
    textPrint(text, 0, 0);
    EXPECT_EQ(charAt(0, 0), 0xC9);
    EXPECT_EQ(charAt(2, 0), 0xBB);
    EXPECT_EQ(charAt(0, 1), 0xBA);
    EXPECT_EQ(charAt(1, 1), 0);
    EXPECT_EQ(attrAt(2, 1), 0x1E);
    std::free(text);
    textShutdown();
}

using LoadDeathTest = LoadTest;

// EXPECT_EXIT runs the block in a child process, so neither the exit nor the redirected output
// affects the test program. The pattern is anchored at both ends: the message must be all that is
// printed.
TEST_F(LoadDeathTest, MissingFileEndsTheProgram) {
    const std::string path = dir + "/missing.txt";
    // The message goes to standard output; the death test watches standard error.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            char* text = nullptr;
            (void)loadASCII(path.c_str(), &text);
        },
        ::testing::ExitedWithCode(1), "^loadASCII - file not found: /tmp/zk_textart_.*/missing\\.txt\n$");
}

// On Linux, fopen can open a folder for reading, so a check for a failed open alone would not
// catch this case.
TEST_F(LoadDeathTest, DirectoryEndsTheProgramWithItsOwnMessage) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            char* text = nullptr;
            (void)loadASCII(dir.c_str(), &text);
        },
        ::testing::ExitedWithCode(1), "/tmp/zk_textart_.*: not a regular file");
}

} // namespace
