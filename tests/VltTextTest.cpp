// SPDX-License-Identifier: MIT
#include "VltText.h"

#include <QtTest>

using namespace Vlt;

namespace {
// Tests the text functions at the level of single bytes: trimming, CSV items, quoted runs,
// conversion between UTF-8 and code page 932, UTF-8 checking and FNV-1a hashes. Inputs and
// expectations are kept as QByteArray, which can hold any bytes and which Qt Test prints on
// failure. This converter turns an input into the std::string that the functions take, and its
// counterpart below turns a result back for the comparison. Both copy by length, so NUL bytes
// survive the trip.
std::string S(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
// From the pointer alone, a result such as "\0\0ab" would turn into an empty array and its
// comparison would say nothing about the bytes.
QByteArray B(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

// A slot with a _data partner runs once per row of it; the others hold their cases inline.
class VltTextTest : public QObject
{
    Q_OBJECT

private slots:
    void trims_data();
    void trims();
    void csvItem_data();
    void csvItem();
    void csvItemRejectsIndexBelowOne();
    void extractQuoted();
    void utf8ToCp932();
    void cp932ToUtf8();
    void isUtf8_data();
    void isUtf8();
    void fnv1a_data();
    void fnv1a();
};

// Columns: input, TrimEx, TrimHeadEx, TrimTailEx.
void VltTextTest::trims_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("both");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");

    // The ideographic space in code page 932. Its second byte, 0x40, is '@' in ASCII, so trimming
    // has to go by character and not by byte.
    const QByteArray sp("\x81\x40", 2);
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("blanks and ideographic spaces only")
        << (" \t" + sp + "\r\n" + sp) << QByteArray() << QByteArray() << QByteArray();
    // Each end is trimmed on its own: the head version keeps the closing tab and wide space, the
    // tail version the opening ones, and none touches the wide space between a and b.
    QTest::newRow("inner blanks stay") << (sp + " a " + sp + " b\t" + sp) << ("a " + sp + " b")
                                       << ("a " + sp + " b\t" + sp) << (sp + " a " + sp + " b");
    // The explicit lengths are needed, since a literal passed without one would stop at its first
    // NUL.
    QTest::newRow("NUL bytes at both ends")
        << QByteArray("\0\0ab\0", 5) << QByteArray("ab") << QByteArray("ab\0", 3) << QByteArray("\0\0ab", 4);
    // 0x88 0x81 is one character; the 0x81 0x40 that straddles it and the next byte is no space.
    QTest::newRow("double-byte char ending in 0x81 then 0x40")
        << QByteArray("a\x88\x81\x40", 4) << QByteArray("a\x88\x81\x40", 4) << QByteArray("a\x88\x81\x40", 4)
        << QByteArray("a\x88\x81\x40", 4);
    // 0x88 announces a second byte that never comes. It must neither be dropped nor make the scan
    // read past the end.
    QTest::newRow("single lead byte at the end stays")
        << QByteArray("ab\x88", 3) << QByteArray("ab\x88", 3) << QByteArray("ab\x88", 3) << QByteArray("ab\x88", 3);
    // A lone 0x81 is only the first half of a wide space, so it stays once the whole space before
    // it is gone.
    QTest::newRow("space then lone 0x81") << (sp + "\x81") << QByteArray("\x81") << QByteArray("\x81") << (sp + "\x81");
    // Seen from the end, a byte of this code page does not tell whether it starts or finishes a
    // character, so the tail has to be found by stepping from the start.
    QTest::newRow("kanji kept whole before trailing space") << (QByteArray("\x93\xfa") + sp) << QByteArray("\x93\xfa")
                                                            << (QByteArray("\x93\xfa") + sp) << QByteArray("\x93\xfa");
}

void VltTextTest::trims()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, both);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QCOMPARE(B(TrimEx(S(input))), both);
    QCOMPARE(B(TrimHeadEx(S(input))), head);
    QCOMPARE(B(TrimTailEx(S(input))), tail);
    // Trimming what is already trimmed must change nothing.
    QCOMPARE(B(TrimEx(TrimEx(S(input)))), both);
}

// Items are numbered from 1. The column "exists" tells an item that is there but empty from one
// that is not there, as both give empty text.
void VltTextTest::csvItem_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("item");

    const QByteArray quote = "EURUSD,20110103,000100,1.3345,1.3347,1.3344,1.3346";
    QTest::newRow("quote line time") << quote << 3 << true << QByteArray("000100");
    QTest::newRow("quote line first") << quote << 1 << true << QByteArray("EURUSD");
    QTest::newRow("quote line last") << quote << 7 << true << QByteArray("1.3346");
    QTest::newRow("past the last") << quote << 8 << false << QByteArray();
    QTest::newRow("empty line") << QByteArray() << 1 << false << QByteArray();
    QTest::newRow("blanks only") << QByteArray(" \t ") << 1 << false << QByteArray();
    // Item 2 exists because a comma follows it, whereas "a,b," further down has no item 3: a comma
    // at the very end opens nothing.
    QTest::newRow("two commas enclose empty") << QByteArray("a,,c") << 2 << true << QByteArray();
    QTest::newRow("after two commas") << QByteArray("a,,c") << 3 << true << QByteArray("c");
    QTest::newRow("leading comma") << QByteArray(",b") << 1 << true << QByteArray();
    QTest::newRow("trailing comma opens nothing") << QByteArray("a,b,") << 3 << false << QByteArray();
    QTest::newRow("blanks around items") << QByteArray("  a ,\t b  ,c") << 2 << true << QByteArray("b");
    // The item comes back raw, with its outer quotes and with the doubled quotes still doubled;
    // the comma inside the quotes does not split it.
    QTest::newRow("quoted with comma and doubled quote")
        << QByteArray("x,\"a,\"\"b\"\",c\",next") << 2 << true << QByteArray("\"a,\"\"b\"\",c\"");
    QTest::newRow("item after quoted") << QByteArray("x,\"a,\"\"b\"\",c\",next") << 3 << true << QByteArray("next");
    QTest::newRow("single quotes") << QByteArray("'a,b',c") << 1 << true << QByteArray("'a,b'");
    // What stands between a closing quote and the next comma belongs to no item and must not shift
    // the numbering.
    QTest::newRow("bytes after closing quote skipped") << QByteArray("\"a\"junk,b") << 2 << true << QByteArray("b");
    QTest::newRow("run after blank skipped") << QByteArray("a junk,b") << 2 << true << QByteArray("b");
    // The comma is swallowed by the open quote, and the result gets the closing quote that the
    // line lacks.
    QTest::newRow("unclosed quote runs to end") << QByteArray("x,\"abc,d") << 2 << true << QByteArray("\"abc,d\"");
    // The length 6 carries the NUL and the bytes after it into the line. Were the NUL an ordinary
    // byte, item 3 would be "c".
    QTest::newRow("NUL ends the line") << QByteArray("a,b\0,c", 6) << 3 << false << QByteArray();
    // 0x88 0x2C is one character under the stepping rule, so its second byte is no comma.
    QTest::newRow("lead byte swallows the next byte") << QByteArray("\x88,b,c") << 1 << true << QByteArray("\x88,b");
    QTest::newRow("short time field") << QByteArray("EURUSD,20110103") << 3 << false << QByteArray();
}

void VltTextTest::csvItem()
{
    QFETCH(QByteArray, line);
    QFETCH(int, index);
    QFETCH(bool, exists);
    QFETCH(QByteArray, item);
    // The old content must be gone even when no item is found, as the rows of missing items expect
    // empty text.
    std::string got = "stale";
    QCOMPARE(GetCsvItem(S(line), got, index), exists);
    QCOMPARE(B(got), item);
    // CsvField returns just the text, so a missing item reads as an empty one there.
    QCOMPARE(B(CsvField(S(line), index)), item);
}

void VltTextTest::csvItemRejectsIndexBelowOne()
{
    // Numbering starts at 1, so 0 is out of range as well, and the output is cleared on refusal
    // too.
    for (int index : { 0, -1 }) {
        std::string got = "stale";
        QVERIFY(!GetCsvItem("a,b", got, index));
        QVERIFY(got.empty());
    }
}

void VltTextTest::extractQuoted()
{
    const char* text = "\"ab\"\"c\"rest";
    const char* p = text;
    std::string run;
    // The pointer is passed by reference and moved on, and the run receives the text between the
    // outer quotes.
    ExtractQuoted(p, '"', run);
    QCOMPARE(B(run), QByteArray("ab\"\"c"));
    // Seven bytes are used up: the opening quote, a, b, the doubled quote, c and the closing
    // quote. The pointer is left on the "r" of "rest".
    QCOMPARE(p, text + 7);

    // A quote byte that is the second byte of a double-byte character does not close the run.
    const char* dbcs = "'\x88''x'z";
    p = dbcs;
    // 0x88 takes the quote after it as its second byte, the next quote closes the run, and the
    // pointer stops on x at offset 4.
    ExtractQuoted(p, '\'', run);
    QCOMPARE(B(run), QByteArray("\x88'"));
    QCOMPARE(*p, 'x');

    const char* unclosed = "\"abc";
    p = unclosed;
    // Without a closing quote the run ends at the NUL and the pointer stays on it. No quote is
    // added here, unlike in the CSV item.
    ExtractQuoted(p, '"', run);
    QCOMPARE(B(run), QByteArray("abc"));
    QCOMPARE(*p, '\0');

    const char* notOnQuote = "abc";
    p = notOnQuote;
    run = "stale";
    // Off a quote, the call clears the run and leaves the pointer where it was.
    ExtractQuoted(p, '"', run);
    QVERIFY(run.empty());
    QCOMPARE(p, notOnQuote);
}

void VltTextTest::utf8ToCp932()
{
    QCOMPARE(B(Utf8ToCp932("\xe3\x80\x80")), QByteArray("\x81\x40")); // ideographic space
    QCOMPARE(B(Utf8ToCp932("1\xe5\x88\x86\xe8\xb6\xb3")), QByteArray("1\x95\xaa\x91\xab")); // 1分足
    // The four bytes are one character and give one question mark, not four.
    QCOMPARE(B(Utf8ToCp932("a\xf0\x9f\x98\x80z")), QByteArray("a?z")); // no such character in 932
    // After conversion the wide space is the 0x81 0x40 that TrimEx removes; both steps together
    // leave nothing.
    QCOMPARE(B(TrimEx(Utf8ToCp932(" \xe3\x80\x80 "))), QByteArray());
}

void VltTextTest::cp932ToUtf8()
{
    QCOMPARE(B(Cp932ToUtf8("\x81\x40")), QByteArray("\xe3\x80\x80")); // ideographic space
    QCOMPARE(B(Cp932ToUtf8("1\x95\xaa\x91\xab")), QByteArray("1\xe5\x88\x86\xe8\xb6\xb3")); // 1分足
    // 0x5C has to stay a backslash, or paths would break. 0xB1 is a whole character in one byte
    // and grows to three in UTF-8.
    QCOMPARE(B(Cp932ToUtf8("C:\\\xb1")), QByteArray("C:\\\xef\xbd\xb1")); // backslash, ｱ
    // The literal is split because a hex escape takes in every hex digit that follows: "\x80b"
    // would be read as one escape.
    QCOMPARE(B(Cp932ToUtf8("a\x80"
                           "b\xff"
                           "c")),
        QByteArray("a?b?c")); // no such character
    // A lead byte with nothing after it is dropped without a question mark.
    QCOMPARE(B(Cp932ToUtf8("ab\x83")), QByteArray("ab")); // half a character
}

void VltTextTest::isUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    QTest::newRow("ASCII") << QByteArray("abc") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("three bytes") << QByteArray("\xe5\x8f\x96") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    // This is U+10FFFF, the last code point; the row "past U+10FFFF" is the one after it.
    QTest::newRow("highest") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    // 0x83 can only continue a UTF-8 character, so the first byte already decides.
    QTest::newRow("code page 932") << QByteArray("\x83\x66\x81\x5b") << false;
    QTest::newRow("cut short") << QByteArray("\xe5\x8f") << false;
    // These two bytes would spell "/", which has a one-byte form; UTF-8 allows only the shortest.
    // The next row spells it in three.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    // This would be U+D800, one half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
}

void VltTextTest::isUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(IsUtf8(S(bytes)), expected);
}

void VltTextTest::fnv1a_data()
{
    // Published FNV-1a 32-bit values; a pair of them is hashed side by side as well as alone, and
    // four.
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<uint>("hashA");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<uint>("hashB");
    // With no bytes to mix in, the hash stays at the FNV-1a offset basis, 0x811c9dc5.
    QTest::newRow("empty and one byte") << QByteArray() << 0x811c9dc5u << QByteArray("a") << 0xe40c292cu;
    // The rows vary which input is longer, because inputs hashed side by side do not end together.
    QTest::newRow("of one length") << QByteArray("foobar") << 0xbf9cf968u << QByteArray("foobar") << 0xbf9cf968u;
    QTest::newRow("the first longer") << QByteArray("foobar") << 0xbf9cf968u << QByteArray("a") << 0xe40c292cu;
    QTest::newRow("the second longer") << QByteArray("a") << 0xe40c292cu << QByteArray("foobar") << 0xbf9cf968u;
}

void VltTextTest::fnv1a()
{
    QFETCH(QByteArray, a);
    QFETCH(uint, hashA);
    QFETCH(QByteArray, b);
    QFETCH(uint, hashB);
    QCOMPARE(Fnv1a(S(a)), hashA);
    QCOMPARE(Fnv1a(S(b)), hashB);
    // Carried on: the hash of the whole is that of its second part from the first's.
    QCOMPARE(Fnv1a(S(b), Fnv1a(S(a))), Fnv1a(S(a + b)));
    // Four side by side, the shortest of them first or last, each carried on from its own.
    const QByteArray ab = a + b, ba = b + a;
    std::array<std::uint32_t, 4> four { Fnv1aStart, Fnv1aStart, hashA, Fnv1aStart };
    // The array holds the starting hashes on entry and the results on return. For "foobar" and "a"
    // the lengths are 6, 7, 1 and 7, so one lane ends long before the others.
    Fnv1aFour({ S(a), S(ab), S(b), S(ba) }, four);
    QCOMPARE(four[0], hashA);
    QCOMPARE(four[1], Fnv1a(S(ab)));
    // The third lane hashed only b but started from the hash of a, so it must arrive at the hash
    // of both joined, the same as the second.
    QCOMPARE(four[2], Fnv1a(S(ab)));
    QCOMPARE(four[3], Fnv1a(S(ba)));
}

QTEST_APPLESS_MAIN(VltTextTest)
#include "VltTextTest.moc"
