// SPDX-License-Identifier: MIT
#include "VltIniFile.h"
#include "TestSupport.h"

#include <QtTest>
#include <sys/stat.h>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

// Checks how TVltIniFile reads, changes and creates an ini file, down to the exact bytes left on
// disk. A typical test puts raw bytes at a path, calls the reader or writer, then compares the
// returned value or the whole file. The path lies in a temporary folder made anew before each run,
// so no case sees the files of another. A slot ending in _data supplies rows to the slot of the
// same name, which fetches its columns by name. Several tests look at the file straight after a
// write, without UpdateFile, so they rely on a write reaching the disk at once.
class VltIniFileTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests in the order declared here, but treats init and the
    // _data slots specially: init runs before every test and every data row, and a _data slot runs
    // ahead of its test.
    void init();
    void integers_data();
    void integers();
    void booleans_data();
    void booleans();
    void missingFileGivesDefaults();
    void folderInPlaceOfTheFileGivesDefaults();
    void emptyValueIsNotMissing();
    void longValueIsCut();
    void namesIgnoreAsciiCase();
    void saveLeavesEverythingElseAlone();
    void firstSaveListsKeysInWriteOrder();
    void newSectionGoesAtTheEnd();
    void addedKeyKeepsTheBlankLineAfterIt();
    void blanksAndQuotesAreNotPartOfTheValue_data();
    void blanksAndQuotesAreNotPartOfTheValue();
    void replacedLineIsKeyEqualsValue();
    void writtenValueIsReadBack_data();
    void writtenValueIsReadBack();
    void codePage932Values_data();
    void codePage932Values();
    void symbolicLinkIsWrittenThrough_data();
    void symbolicLinkIsWrittenThrough();
    void folderWithoutRoomForATemporaryFile();
    void namesThatCannotBeReadBackAreRefused_data();
    void namesThatCannotBeReadBackAreRefused();
    void readOnlyFileRaisesWithPath();
    void unwritableFolderRaisesAndKeepsFile();

private:
    // Owns the folder on disk: when init replaces the object, the destructor of the old one
    // deletes the previous folder with its contents.
    std::unique_ptr<QTemporaryDir> FDir;
    // Lies inside FDir. init sets only the name, so the file does not exist until a test or a
    // write creates it.
    std::filesystem::path FPath;
};

void VltIniFileTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    // A failed check in init makes QtTest leave out the test that would follow, so no test runs
    // with a bad folder.
    QVERIFY(FDir->isValid());
    FPath = VltTest::PathOf(*FDir) / "Varnolt.ini";
}

void VltIniFileTest::integers_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    // Must equal the 42 that integers() passes as the default. No row stores a valid 42, so
    // getting 42 back can only mean that the text was refused.
    const int def = 42;
    QTest::newRow("decimal") << QByteArray("3") << 3;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("plus") << QByteArray("+7") << 7;
    QTest::newRow("leading blanks") << QByteArray("  12") << 12;
    QTest::newRow("0x") << QByteArray("0x3") << 3;
    QTest::newRow("0X") << QByteArray("0X1f") << 31;
    QTest::newRow("x") << QByteArray("x10") << 16;
    QTest::newRow("X") << QByteArray("XFF") << 255;
    QTest::newRow("dollar") << QByteArray("$A") << 10;
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    // Hex is taken as a 32-bit pattern: 0xFFFFFFFF is above the largest int, yet all bits set read
    // as -1. Decimal gets no such treatment, see the overflow row.
    QTest::newRow("hex takes 32 bits") << QByteArray("$FFFFFFFF") << -1;
    // Written as a subtraction because 2147483648 does not fit an int. The plain literal would
    // have a wider type and would not match the int column.
    QTest::newRow("int min") << QByteArray("-2147483648") << -2147483647 - 1;
    // One more than the largest int, 2147483647. The result is the default, neither a wrapped nor
    // a clamped number.
    QTest::newRow("overflow") << QByteArray("2147483648") << def;
    // The whole text has to be a number; the leading 3 is not used on its own.
    QTest::newRow("trailing characters") << QByteArray("3a") << def;
    QTest::newRow("blanks around") << QByteArray(" \t4 \t") << 4;
    QTest::newRow("quoted") << QByteArray("\"0x3\"") << 3;
    // Blanks are accepted around the number but not between the sign and its digits.
    QTest::newRow("blank inside") << QByteArray("- 1") << def;
    QTest::newRow("word") << QByteArray("abc") << def;
    // ReadInteger falls back to the default here, while ReadString returns the empty text for such
    // a line, see emptyValueIsNotMissing.
    QTest::newRow("empty") << QByteArray("") << def;
    QTest::newRow("prefix only") << QByteArray("0x") << def;
    QTest::newRow("sign only") << QByteArray("-") << def;
}

void VltIniFileTest::integers()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    WriteFile(FPath, "[Env]\nChart=" + stored.toStdString() + "\n");
    QCOMPARE(TVltIniFile(FPath).ReadInteger("Env", "Chart", 42), expected);
}

void VltIniFileTest::booleans_data()
{
    QTest::addColumn<QByteArray>("stored");
    // In the numeric rows the default is the opposite of the expected result, so a reader that
    // ignored the stored value would fail.
    QTest::addColumn<bool>("def");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("1") << false << true;
    QTest::newRow("2") << QByteArray("2") << false << true;
    QTest::newRow("-1") << QByteArray("-1") << false << true;
    QTest::newRow("0") << QByteArray("0") << true << false;
    // Words are not understood as booleans. This row and the next differ only in the default, and
    // the result follows it both times.
    QTest::newRow("yes gives default false") << QByteArray("yes") << false << false;
    QTest::newRow("yes gives default true") << QByteArray("yes") << true << true;
    QTest::newRow("blanks around 1") << QByteArray(" 1 ") << false << true;
    QTest::newRow("blanks around 0") << QByteArray("\t0\t") << true << false;
}

void VltIniFileTest::booleans()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, def);
    QFETCH(bool, expected);
    WriteFile(FPath, "[Env]\nEUR/USD=" + stored.toStdString() + "\n");
    QCOMPARE(TVltIniFile(FPath).ReadBool("Env", "EUR/USD", def), expected);
}

void VltIniFileTest::missingFileGivesDefaults()
{
    // Neither the constructor nor the reads may raise or create anything when there is no file;
    // the last check would catch a file made on the side.
    TVltIniFile ini(FPath);
    QCOMPARE(ini.ReadString("Env", "URL", "dflt"), std::string("dflt"));
    QCOMPARE(ini.ReadInteger("Env", "Chart", 0), 0);
    QCOMPARE(ini.ReadBool("Env", "EUR/USD", false), false);
    QVERIFY(!std::filesystem::exists(FPath));
}

void VltIniFileTest::folderInPlaceOfTheFileGivesDefaults()
{
    std::filesystem::create_directory(FPath);
    TVltIniFile ini(FPath);
    QCOMPARE(ini.ReadString("Env", "URL", "dflt"), std::string("dflt"));
    QCOMPARE(ini.ReadInteger("Env", "Chart", 3), 3);
    QCOMPARE(ini.ReadBool("Env", "EUR/USD", true), true);
    // Reading tolerates a folder at this path, but a write has nowhere to go and has to raise. The
    // check after it makes sure the folder was not replaced by a file.
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteBool("Env", "EUR/USD", false));
    QVERIFY(std::filesystem::is_directory(FPath));
}

void VltIniFileTest::emptyValueIsNotMissing()
{
    WriteFile(FPath, "[Env]\nURL=\n");
    // A key that is present with nothing after "=" gives the empty text; the default is only for a
    // key that is absent, as in the next line.
    QCOMPARE(TVltIniFile(FPath).ReadString("Env", "URL", "dflt"), std::string());
    QCOMPARE(TVltIniFile(FPath).ReadString("Env", "SaveDir", "dflt"), std::string("dflt"));
}

void VltIniFileTest::longValueIsCut()
{
    TVltIniFile ini(FPath);
    ini.WriteString("Env", "SaveDir", std::string(3000, 'a'));
    // A read returns at most the first 2047 bytes of the stored value.
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2047, 'a'));
    // The cut never leaves half of a UTF-8 character behind.
    ini.WriteString("Env", "SaveDir", std::string(2046, 'a') + "\xe3\x81\x82");
    // The value has 2046 + 3 = 2049 bytes. A plain cut at 2047 would keep the 0xE3 that starts the
    // last character, so that byte has to go too and 2046 remain.
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2046, 'a'));
    // Bytes that are not UTF-8 are code page 932 text, cut at 2047 bytes: 2047 half-width katakana ｱ.
    WriteFile(FPath, "[Env]\nSaveDir=" + std::string(3000, '\xb1') + "\n");
    std::string katakana;
    for (int i = 0; i < 2047; ++i)
        katakana += "\xef\xbd\xb1";
    // The limit counts stored bytes, not returned ones: 2047 single-byte characters become 3 bytes
    // each in UTF-8, 6141 in all. The file was changed behind the back of an existing object, so
    // the read must also pick up the new contents.
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), katakana);
    // A double-byte character cut in half by the limit is dropped: 2046 'a' and the lead byte of デ.
    WriteFile(FPath, "[Env]\nSaveDir=" + std::string(2046, 'a') + "\x83\x66\n");
    // The stored value has 2048 bytes, and byte 2047 is the lead byte 0x83 without its partner
    // 0x66.
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2046, 'a'));
}

void VltIniFileTest::namesIgnoreAsciiCase()
{
    WriteFile(FPath, "[ENV]\neur/usd=1\n");
    TVltIniFile ini(FPath);
    QVERIFY(ini.ReadBool("Env", "EUR/USD", false));
    ini.WriteBool("env", "EUR/USD", false);
    // The write finds the existing line in spite of the different case and keeps the file's own
    // spelling of section and key; no second section or key is added.
    QCOMPARE(ReadFile(FPath), std::string("[ENV]\neur/usd=0\n"));
}

void VltIniFileTest::saveLeavesEverythingElseAlone()
{
    // Covers what a rewrite could spoil: a comment, a URL key in another section, a key nobody
    // asks for, blank lines, CR LF line ends and a last line without an end.
    const std::string before = "; my notes\r\n[Other]\r\nURL=keep\r\n\r\n[Env]\r\nChart=1\r\nFoo=bar\r\n\r\n"
                               "[Last]\r\nx=y";
    WriteFile(FPath, before);
    TVltIniFile ini(FPath);
    ini.WriteInteger("Env", "Chart", 5);
    ini.WriteString("Env", "URL", "http://x/");
    // Chart changes in place. URL is new to [Env], so it goes after Foo=bar but before the blank
    // line that sets off [Last], with CR LF like its neighbours. The unfinished last line gains a
    // line end.
    QCOMPARE(ReadFile(FPath),
        std::string("; my notes\r\n[Other]\r\nURL=keep\r\n\r\n[Env]\r\nChart=5\r\nFoo=bar\r\n"
                    "URL=http://x/\r\n\r\n[Last]\r\nx=y\r\n"));
    // The same key in two sections stays separate: writing URL in [Env] did not touch this one.
    QCOMPARE(ini.ReadString("Other", "URL", ""), std::string("keep"));
}

void VltIniFileTest::firstSaveListsKeysInWriteOrder()
{
    TVltIniFile ini(FPath);
    ini.WriteBool("Env", "AUD/JPY", true);
    ini.WriteBool("Env", "AUD/USD", false);
    ini.WriteString("Env", "URL", "http://a b/");
    ini.WriteInteger("Env", "Chart", -1);
    ini.UpdateFile();
    // Booleans are stored as 1 and 0, and a file made from nothing gets LF line ends.
    QCOMPARE(ReadFile(FPath), std::string("[Env]\nAUD/JPY=1\nAUD/USD=0\nURL=http://a b/\nChart=-1\n"));
}

void VltIniFileTest::newSectionGoesAtTheEnd()
{
    // The last line has no line end. It must be given one before the new header, or the two would
    // join as "k=v[Env]" and the section would be lost.
    WriteFile(FPath, "[A]\nk=v");
    TVltIniFile(FPath).WriteString("Env", "URL", "u");
    QCOMPARE(ReadFile(FPath), std::string("[A]\nk=v\n[Env]\nURL=u\n"));
}

// A file whose first line ends in a lone CR: the added line must not end in one before the
// empty LF line that follows it, or the two would read as one CR LF and the empty line would go.
void VltIniFileTest::addedKeyKeepsTheBlankLineAfterIt()
{
    WriteFile(FPath, "[Env]\rChart=1\n\n[Last]\rx=y\r");
    TVltIniFile ini(FPath);
    ini.WriteString("Env", "URL", "u");
    // The added line ends in LF, while the lone CRs after [Env], [Last] and x=y stay as they were.
    QCOMPARE(ReadFile(FPath), std::string("[Env]\rChart=1\nURL=u\n\n[Last]\rx=y\r"));
    QCOMPARE(ini.ReadString("Env", "URL", ""), std::string("u"));
}

// A hand-edited file: the blanks around a section name, a key and a value, and one pair of
// matching quotes around a value, are not part of them.
void VltIniFileTest::blanksAndQuotesAreNotPartOfTheValue_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("blanks around the value") << QByteArray("[Env]\nSaveDir = /data/fx \n") << QByteArray("/data/fx");
    QTest::newRow("tabs everywhere") << QByteArray("[\tEnv ]\n\tSaveDir\t=\t/data/fx\t\n") << QByteArray("/data/fx");
    // The CR belongs to the line end, so the blank before it still counts as trailing and is
    // removed.
    QTest::newRow("CR LF line") << QByteArray("[Env]\r\nSaveDir= /data/fx \r\n") << QByteArray("/data/fx");
    QTest::newRow("blanks only") << QByteArray("[Env]\nSaveDir=  \t\n") << QByteArray("");
    QTest::newRow("double quotes") << QByteArray("[Env]\nSaveDir=\"/data/my fx\"\n") << QByteArray("/data/my fx");
    QTest::newRow("single quotes") << QByteArray("[Env]\nSaveDir='/data/my fx'\n") << QByteArray("/data/my fx");
    // The order matters: the outer blanks go first, then the quotes, and nothing is trimmed after
    // that. Trimming again would lose the blanks the quotes protect.
    QTest::newRow("blanks inside the quotes stay") << QByteArray("[Env]\nSaveDir = \" a \" \n") << QByteArray(" a ");
    // Of the two quotes at each end only the outer one is removed, so ""x"" gives "x" with its
    // inner quotes.
    QTest::newRow("one pair only") << QByteArray("[Env]\nSaveDir=\"\"x\"\"\n") << QByteArray("\"x\"");
    QTest::newRow("empty quotes") << QByteArray("[Env]\nSaveDir=\"\"\n") << QByteArray("");
    QTest::newRow("quotes that differ") << QByteArray("[Env]\nSaveDir=\"x'\n") << QByteArray("\"x'");
    // One character cannot be both the opening and the closing quote, so it stays.
    QTest::newRow("a lone quote") << QByteArray("[Env]\nSaveDir=\"\n") << QByteArray("\"");
    QTest::newRow("quote at one end") << QByteArray("[Env]\nSaveDir=\"/data\n") << QByteArray("\"/data");
}

void VltIniFileTest::blanksAndQuotesAreNotPartOfTheValue()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    WriteFile(FPath, file.toStdString());
    QCOMPARE(QByteArray::fromStdString(TVltIniFile(FPath).ReadString("Env", "SaveDir", "dflt")), expected);
}

// Writing gives the key's line the form key=value, whatever blanks a hand edit left around "=".
void VltIniFileTest::replacedLineIsKeyEqualsValue()
{
    WriteFile(FPath, "[Env]\n Chart = 4 \n\tEUR/USD\t=\t1\n");
    TVltIniFile ini(FPath);
    QCOMPARE(ini.ReadInteger("Env", "Chart", 0), 4);
    ini.WriteInteger("Env", "Chart", 5);
    // Only the line written to is brought into the plain form; the tabs around the other key
    // remain.
    QCOMPARE(ReadFile(FPath), std::string("[Env]\nChart=5\n\tEUR/USD\t=\t1\n"));
    QCOMPARE(ini.ReadInteger("Env", "Chart", 0), 5);
}

void VltIniFileTest::writtenValueIsReadBack_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("readBack");
    // For values that come back exactly as written; the rows added without it change on the way
    // back.
    auto same = [](const char* name, QByteArray value) { QTest::newRow(name) << value << value; };
    // The key ends at the first "=", and later ones belong to the value.
    same("equals signs", "a=b=c");
    same("empty", "");
    same("UTF-8", "\xe5\x8f\x96\xe5\xbe\x97");
    same("brackets", "[x]");
    same("blank inside", "/data/my fx");
    // Written as typed; read as the profile functions read it.
    QTest::newRow("blanks at the ends") << QByteArray("  padded\t") << QByteArray("padded");
    QTest::newRow("quoted") << QByteArray("\"quoted\"") << QByteArray("quoted");
}

void VltIniFileTest::writtenValueIsReadBack()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, readBack);
    TVltIniFile ini(FPath);
    ini.WriteString("Env", "SaveDir", value.toStdString());
    QCOMPARE(ReadFile(FPath), "[Env]\nSaveDir=" + value.toStdString() + "\n");
    QCOMPARE(QByteArray::fromStdString(ini.ReadString("Env", "SaveDir", "dflt")), readBack);
}

// A file from the original platform holds code page 932 text; UTF-8 values stay as they are.
void VltIniFileTest::codePage932Values_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");
    // The second bytes 0x66, 0x5B and 0x5E are also the ASCII characters f, [ and ^, so the text
    // has to be decoded in byte pairs and not searched byte by byte.
    QTest::newRow("folder name") << QByteArray("C:\\\x83\x66\x81\x5b\x83\x5e") << QStringLiteral("C:\\データ");
    QTest::newRow("1分足") << QByteArray("1\x95\xaa\x91\xab") << QStringLiteral("1分足");
    QTest::newRow("half-width katakana") << QByteArray("\xb1\xb2") << QStringLiteral("ｱｲ");
    // The quotes are removed, but the wide space 0x81 0x40 is a character of the value and is not
    // trimmed as a blank.
    QTest::newRow("ideographic space, quoted") << QByteArray("\"\x81\x40x\"") << QStringLiteral("\u3000x");
    // A byte that cannot be decoded becomes a question mark and the text around it survives.
    QTest::newRow("a byte that is no character") << QByteArray("a\x80z") << QStringLiteral("a?z");
    // The same word as in the first row, already in UTF-8: valid UTF-8 must not be decoded a
    // second time.
    QTest::newRow("UTF-8 stays") << QByteArray("\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf") << QStringLiteral("データ");
}

void VltIniFileTest::codePage932Values()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    WriteFile(FPath, "[Env]\nSaveDir=" + stored.toStdString() + "\n");
    TVltIniFile ini(FPath);
    const std::string read = ini.ReadString("Env", "SaveDir", "");
    QCOMPARE(QString::fromStdString(read), expected);
    // What a save writes back is the same text, as UTF-8.
    ini.WriteString("Env", "SaveDir", read);
    // The encoding changes for good with the save. For the row with the undecodable byte this
    // means that the file now holds the question mark.
    QCOMPARE(ReadFile(FPath), "[Env]\nSaveDir=" + expected.toStdString() + "\n");
}

void VltIniFileTest::symbolicLinkIsWrittenThrough_data()
{
    QTest::addColumn<QString>("link"); // relative to the link's folder, or absolute with "/"
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("relative") << QStringLiteral("real/target.ini") << true;
    QTest::newRow("absolute") << QStringLiteral("/real/target.ini") << true;
    // Two hops: the settings path points to second.ini, which points to real/target.ini. Both have
    // to remain links.
    QTest::newRow("link to a link") << QStringLiteral("second.ini") << true;
    // The link dangles at first, and the write has to create the file it names.
    QTest::newRow("target not there yet") << QStringLiteral("real/target.ini") << false;
}

// The write reaches the link's target, and the link stays a link.
void VltIniFileTest::symbolicLinkIsWrittenThrough()
{
    QFETCH(QString, link);
    QFETCH(bool, targetExists);
    const auto root = VltTest::PathOf(*FDir);
    const auto target = root / "real" / "target.ini";
    std::filesystem::create_directory(root / "real");
    if (targetExists)
        WriteFile(target, "[Env]\nChart=1\nURL=u\n");
    // Made in every row, even where unused, so that the count of entries at the end is the same
    // for all.
    std::filesystem::create_symlink("real/target.ini", root / "second.ini");
    const std::string to = link.toStdString();
    // The temporary folder is known only at run time, so a link text starting with "/" gets the
    // root put in front. Other texts are stored as they are and resolve against the folder of the
    // link.
    std::filesystem::create_symlink(to.starts_with('/') ? root.string() + to : to, FPath);

    TVltIniFile ini(FPath);
    ini.WriteInteger("Env", "Chart", 5);
    ini.UpdateFile();
    QVERIFY(std::filesystem::is_symlink(FPath));
    // Compares the text of the link itself, which would differ if the link had been made again
    // with a resolved path.
    QCOMPARE(std::filesystem::read_symlink(FPath).string(), to.starts_with('/') ? root.string() + to : to);
    QVERIFY(std::filesystem::is_symlink(root / "second.ini"));
    QCOMPARE(ReadFile(target), std::string(targetExists ? "[Env]\nChart=5\nURL=u\n" : "[Env]\nChart=5\n"));
    QCOMPARE(ini.ReadInteger("Env", "Chart", 0), 5);
    // Nothing was left beside the link either.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(root), {}), 3);
    QCOMPARE(std::distance(std::filesystem::directory_iterator(root / "real"), {}), 1);
}

// A folder that takes no new file (read-only, another owner's): the file is rewritten in place.
void VltIniFileTest::folderWithoutRoomForATemporaryFile()
{
    const auto folder = VltTest::PathOf(*FDir) / "locked";
    std::filesystem::create_directory(folder);
    const auto path = folder / "Varnolt.ini";
    WriteFile(path, "; mine\n[Env]\nChart=1\nURL=http://a-rather-long-address/\n");
    struct stat before
    {
    };
    // Taken before the folder is locked, to have the inode number for the comparison after the
    // writes.
    QCOMPARE(::stat(path.c_str(), &before), 0);
    VltTest::TImmutable locked(folder);
    if (!locked.Active())
        QSKIP("this file system cannot make a folder immutable");

    TVltIniFile ini(path);
    ini.WriteInteger("Env", "Chart", 5); // same length
    // The address shrinks from 29 to 9 bytes. A rewrite in place has to shorten the file as well,
    // or 20 old bytes would be left after the new text.
    ini.WriteString("Env", "URL", "http://b/"); // shorter
    ini.WriteString("Env", "SaveDir", "/data/fx"); // a new line
    ini.UpdateFile();
    const std::string expected = "; mine\n[Env]\nChart=5\nURL=http://b/\nSaveDir=/data/fx\n";
    QCOMPARE(ReadFile(path), expected);
    struct stat after
    {
    };
    QCOMPARE(::stat(path.c_str(), &after), 0);
    // The same inode proves that the existing file was rewritten, not replaced by a new one under
    // its name.
    QCOMPARE(after.st_ino, before.st_ino);

    // A file marked read-only is still refused, and stays as it was.
    QCOMPARE(::chmod(path.c_str(), 0444), 0);
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteInteger("Env", "Chart", 6));
    locked.Release();
    QCOMPARE(ReadFile(path), expected);
    QCOMPARE(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

void VltIniFileTest::namesThatCannotBeReadBackAreRefused_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Written out, the value would spill into a second line "b" and be read back as just "a".
    QTest::newRow("line end in the value") << QByteArray("Env") << QByteArray("URL") << QByteArray("a\nb");
    QTest::newRow("CR in the key") << QByteArray("Env") << QByteArray("U\rRL") << QByteArray("v");
    QTest::newRow("bracket in the section") << QByteArray("E]nv") << QByteArray("URL") << QByteArray("v");
    // The line would be a=b=v, which reads as key "a" with the value "b=v".
    QTest::newRow("equals sign in the key") << QByteArray("Env") << QByteArray("a=b") << QByteArray("v");
    QTest::newRow("blank key") << QByteArray("Env") << QByteArray(" \t") << QByteArray("v");
    // A reader drops the blanks around a key, so this line would be found as URL, not under the
    // name given.
    QTest::newRow("blank before the key") << QByteArray("Env") << QByteArray(" URL") << QByteArray("v");
    QTest::newRow("blank after the key") << QByteArray("Env") << QByteArray("URL\t") << QByteArray("v");
    QTest::newRow("blank around the section") << QByteArray(" Env") << QByteArray("URL") << QByteArray("v");
    QTest::newRow("key like a comment") << QByteArray("Env") << QByteArray(";URL") << QByteArray("v");
    QTest::newRow("key like a section header") << QByteArray("Env") << QByteArray("[Other]") << QByteArray("v");
}

// What the reader would never find again is not written: the write raises, the file stays.
void VltIniFileTest::namesThatCannotBeReadBackAreRefused()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    // Holds both [Env] and [Other], so a refused name that slipped through would show up as a
    // change in the bytes.
    const std::string before = "[Env]\nChart=1\n\n[Other]\nx=1\n";
    WriteFile(FPath, before);
    TVltIniFile ini(FPath);
    QVERIFY_THROWS_EXCEPTION(
        EIniFileError, ini.WriteString(section.toStdString(), key.toStdString(), value.toStdString()));
    QCOMPARE(ReadFile(FPath), before);
}

void VltIniFileTest::readOnlyFileRaisesWithPath()
{
    WriteFile(FPath, "[Env]\nChart=1\n");
    // The folder still takes new files, and on POSIX a rename over this file would succeed
    // whatever its mode. The expected error therefore depends on the file's own mode being
    // respected.
    QCOMPARE(::chmod(FPath.c_str(), 0444), 0);
    TVltIniFile ini(FPath);
    try {
        ini.WriteInteger("Env", "Chart", 2);
        // Reached only when the write raises nothing; without it the test would pass without
        // having checked the message.
        QFAIL("no error raised");
    } catch (const EIniFileError& e) {
        // The message has to begin with the full path, so that the user can tell which file is
        // meant, and it has to be UTF-8.
        QCOMPARE(
            QString::fromUtf8(e.what()), QString::fromStdString(FPath.string()) + QStringLiteral(" に書き込めません"));
    }
    QCOMPARE(ReadFile(FPath), std::string("[Env]\nChart=1\n"));
}

void VltIniFileTest::unwritableFolderRaisesAndKeepsFile()
{
    // A settings path below a regular file cannot be written, whoever runs the test.
    const auto blocker = VltTest::PathOf(*FDir) / "file";
    WriteFile(blocker, "x");
    // Constructing the object on an impossible path does not raise; only the write does.
    TVltIniFile ini(blocker / "Varnolt.ini");
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteBool("Env", "EUR/USD", true));
    QCOMPARE(ReadFile(blocker), std::string("x"));
    // The refused value must not live on in the object: the read gives the default false, not the
    // true that could not be saved.
    QVERIFY(!ini.ReadBool("Env", "EUR/USD", false));
}

// Creates no Qt application object, as none of these tests needs an event loop. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(VltIniFileTest)
#include "VltIniFileTest.moc"
