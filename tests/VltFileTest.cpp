#include "TestSupport.h"
#include "VltFile.h"

#include <QtTest>

using namespace Vlt;

class VltFileTest : public QObject
{
    Q_OBJECT

private slots:
    void fileSize();
    void forceDirectories();
};

void VltFileTest::fileSize()
{
    QTemporaryDir dir;
    const auto root = VltTest::PathOf(dir);
    QCOMPARE(GetFileSize(root / "missing"), std::int64_t(-1));
    VltTest::WriteFile(root / "empty", "");
    QCOMPARE(GetFileSize(root / "empty"), std::int64_t(0));
    VltTest::WriteFile(root / "five", "12345");
    QCOMPARE(GetFileSize(root / "five"), std::int64_t(5));
    // Wildcards are ordinary characters in a name here.
    QCOMPARE(GetFileSize(root / "fiv?"), std::int64_t(-1));
    QCOMPARE(GetFileSize(root / "*"), std::int64_t(-1));
    QVERIFY(GetFileSize(root) >= 0); // folders are entries too
}

void VltFileTest::forceDirectories()
{
    QTemporaryDir dir;
    const auto root = VltTest::PathOf(dir);
    QVERIFY(ForceDirectories(root / "a" / "b" / "c"));
    QVERIFY(std::filesystem::is_directory(root / "a" / "b" / "c"));
    QVERIFY(ForceDirectories(std::filesystem::path((root / "t1" / "t2").string() + "/")));
    QVERIFY(std::filesystem::is_directory(root / "t1" / "t2"));
    QVERIFY(ForceDirectories(root)); // exists already
    QVERIFY(ForceDirectories("/"));
    QVERIFY(!ForceDirectories(""));
    VltTest::WriteFile(root / "file", "x");
    QVERIFY(!ForceDirectories(root / "file"));
    QVERIFY(!ForceDirectories(root / "file" / "sub"));
}

QTEST_APPLESS_MAIN(VltFileTest)
#include "VltFileTest.moc"
