#include "TestSupport.h"
#include "VltIniFile.h"

#include <QtTest>
#include <sys/stat.h>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

class VltIniFileTest : public QObject
{
    Q_OBJECT

private slots:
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
    void writtenValueIsReadBack();
    void namesThatCannotBeReadBackAreRefused_data();
    void namesThatCannotBeReadBackAreRefused();
    void readOnlyFileRaisesWithPath();
    void unwritableFolderRaisesAndKeepsFile();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FPath;
};

void VltIniFileTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FPath = VltTest::PathOf(*FDir) / "Varnolt.ini";
}

void VltIniFileTest::integers_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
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
    QTest::newRow("hex takes 32 bits") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("int min") << QByteArray("-2147483648") << -2147483647 - 1;
    QTest::newRow("overflow") << QByteArray("2147483648") << def;
    QTest::newRow("trailing characters") << QByteArray("3a") << def;
    QTest::newRow("trailing blank") << QByteArray("3 ") << def;
    QTest::newRow("word") << QByteArray("abc") << def;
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
    QTest::addColumn<bool>("def");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("1") << false << true;
    QTest::newRow("2") << QByteArray("2") << false << true;
    QTest::newRow("-1") << QByteArray("-1") << false << true;
    QTest::newRow("0") << QByteArray("0") << true << false;
    QTest::newRow("yes gives default false") << QByteArray("yes") << false << false;
    QTest::newRow("yes gives default true") << QByteArray("yes") << true << true;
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
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteBool("Env", "EUR/USD", false));
    QVERIFY(std::filesystem::is_directory(FPath));
}

void VltIniFileTest::emptyValueIsNotMissing()
{
    WriteFile(FPath, "[Env]\nURL=\n");
    QCOMPARE(TVltIniFile(FPath).ReadString("Env", "URL", "dflt"), std::string());
    QCOMPARE(TVltIniFile(FPath).ReadString("Env", "SaveDir", "dflt"), std::string("dflt"));
}

void VltIniFileTest::longValueIsCut()
{
    TVltIniFile ini(FPath);
    ini.WriteString("Env", "SaveDir", std::string(3000, 'a'));
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2047, 'a'));
    // The cut never leaves half of a UTF-8 character behind.
    ini.WriteString("Env", "SaveDir", std::string(2046, 'a') + "\xe3\x81\x82");
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2046, 'a'));
    // Bytes that are not UTF-8 lose no more than a UTF-8 character would.
    ini.WriteString("Env", "SaveDir", std::string(3000, '\xbd'));
    QCOMPARE(ini.ReadString("Env", "SaveDir", ""), std::string(2044, '\xbd'));
}

void VltIniFileTest::namesIgnoreAsciiCase()
{
    WriteFile(FPath, "[ENV]\neur/usd=1\n");
    TVltIniFile ini(FPath);
    QVERIFY(ini.ReadBool("Env", "EUR/USD", false));
    ini.WriteBool("env", "EUR/USD", false);
    QCOMPARE(ReadFile(FPath), std::string("[ENV]\neur/usd=0\n"));
}

void VltIniFileTest::saveLeavesEverythingElseAlone()
{
    const std::string before = "; my notes\r\n[Other]\r\nURL=keep\r\n\r\n[Env]\r\nChart=1\r\nFoo=bar\r\n\r\n"
                               "[Last]\r\nx=y";
    WriteFile(FPath, before);
    TVltIniFile ini(FPath);
    ini.WriteInteger("Env", "Chart", 5);
    ini.WriteString("Env", "URL", "http://x/");
    QCOMPARE(ReadFile(FPath), std::string("; my notes\r\n[Other]\r\nURL=keep\r\n\r\n[Env]\r\nChart=5\r\nFoo=bar\r\n"
                                          "URL=http://x/\r\n\r\n[Last]\r\nx=y\r\n"));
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
    QCOMPARE(ReadFile(FPath), std::string("[Env]\nAUD/JPY=1\nAUD/USD=0\nURL=http://a b/\nChart=-1\n"));
}

void VltIniFileTest::newSectionGoesAtTheEnd()
{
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
    QCOMPARE(ReadFile(FPath), std::string("[Env]\rChart=1\nURL=u\n\n[Last]\rx=y\r"));
    QCOMPARE(ini.ReadString("Env", "URL", ""), std::string("u"));
}

void VltIniFileTest::writtenValueIsReadBack()
{
    TVltIniFile ini(FPath);
    for (const std::string value : {"  padded  ", "a=b=c", "", "\xe5\x8f\x96\xe5\xbe\x97", "[x]"}) {
        ini.WriteString("Env", "SaveDir", value);
        QCOMPARE(ini.ReadString("Env", "SaveDir", "dflt"), value);
    }
}

void VltIniFileTest::namesThatCannotBeReadBackAreRefused_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("line end in the value") << QByteArray("Env") << QByteArray("URL") << QByteArray("a\nb");
    QTest::newRow("CR in the key") << QByteArray("Env") << QByteArray("U\rRL") << QByteArray("v");
    QTest::newRow("bracket in the section") << QByteArray("E]nv") << QByteArray("URL") << QByteArray("v");
    QTest::newRow("equals sign in the key") << QByteArray("Env") << QByteArray("a=b") << QByteArray("v");
    QTest::newRow("blank key") << QByteArray("Env") << QByteArray(" \t") << QByteArray("v");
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
    const std::string before = "[Env]\nChart=1\n\n[Other]\nx=1\n";
    WriteFile(FPath, before);
    TVltIniFile ini(FPath);
    QVERIFY_THROWS_EXCEPTION(EIniFileError,
                             ini.WriteString(section.toStdString(), key.toStdString(), value.toStdString()));
    QCOMPARE(ReadFile(FPath), before);
}

void VltIniFileTest::readOnlyFileRaisesWithPath()
{
    WriteFile(FPath, "[Env]\nChart=1\n");
    QCOMPARE(::chmod(FPath.c_str(), 0444), 0);
    TVltIniFile ini(FPath);
    try {
        ini.WriteInteger("Env", "Chart", 2);
        QFAIL("no error raised");
    } catch (const EIniFileError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString::fromStdString(FPath.string()) + QStringLiteral(" に書き込めません"));
    }
    QCOMPARE(ReadFile(FPath), std::string("[Env]\nChart=1\n"));
}

void VltIniFileTest::unwritableFolderRaisesAndKeepsFile()
{
    // A settings path below a regular file cannot be written, whoever runs the test.
    const auto blocker = VltTest::PathOf(*FDir) / "file";
    WriteFile(blocker, "x");
    TVltIniFile ini(blocker / "Varnolt.ini");
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteBool("Env", "EUR/USD", true));
    QCOMPARE(ReadFile(blocker), std::string("x"));
    QVERIFY(!ini.ReadBool("Env", "EUR/USD", false));
}

QTEST_APPLESS_MAIN(VltIniFileTest)
#include "VltIniFileTest.moc"
