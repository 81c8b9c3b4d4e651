// Where the program keeps its files: beside a portable executable, in the user's XDG folders for
// an installed one.
#include "TestSupport.h"
#include "VltPaths.h"

#include <QtTest>

using namespace Vlt;
using VltTest::PathOf;

namespace {

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

class VltPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installedDir_data();
    void installedDir();
    void immutableFolderIsInstalled();
    void installedLocations_data();
    void installedLocations();
    void portableLocations();
    void runningProgramIsPortable();

private:
    std::optional<QTemporaryDir> FDir;
};

void VltPathsTest::init()
{
    FDir.emplace();
    QVERIFY(FDir->isValid());
}

void VltPathsTest::installedDir_data()
{
    QTest::addColumn<QString>("dir"); // "@" stands for a writable temporary folder
    QTest::addColumn<bool>("installed");
    // The system folders count even where they can be written, as root can.
    QTest::newRow("/usr/bin") << QStringLiteral("/usr/bin") << true;
    QTest::newRow("/usr/local/bin") << QStringLiteral("/usr/local/bin") << true;
    QTest::newRow("/usr itself") << QStringLiteral("/usr") << true;
    QTest::newRow("/opt") << QStringLiteral("/opt/dizevidezo/bin") << true;
    QTest::newRow("writable folder") << QStringLiteral("@") << false;
    QTest::newRow("usr/bin below a writable folder") << QStringLiteral("@/usr/bin") << false;
    QTest::newRow("out of /usr by ..") << QStringLiteral("/usr/..@") << false;
    QTest::newRow("below a regular file") << QStringLiteral("@/file/bin") << true;
    QTest::newRow("missing folder") << QStringLiteral("@/missing") << true;
}

void VltPathsTest::installedDir()
{
    QFETCH(QString, dir);
    QFETCH(bool, installed);
    const auto root = PathOf(*FDir);
    std::filesystem::create_directories(root / "usr" / "bin");
    VltTest::WriteFile(root / "file", "x");
    dir.replace(QLatin1Char('@'), FDir->path());
    QCOMPARE(IsInstalledDir(dir.toStdString()), installed);
}

void VltPathsTest::immutableFolderIsInstalled()
{
    const auto bin = PathOf(*FDir) / "bin";
    std::filesystem::create_directory(bin);
    VltTest::TImmutable guard(bin);
    if (!guard.Active())
        QSKIP("the immutable flag needs root and a file system that has it");
    QVERIFY(IsInstalledDir(bin));
}

void VltPathsTest::installedLocations_data()
{
    QTest::addColumn<bool>("xdgSet");
    QTest::newRow("XDG folders set") << true;
    QTest::newRow("XDG folders unset: below HOME") << false;
}

void VltPathsTest::installedLocations()
{
    QFETCH(bool, xdgSet);
    const auto root = PathOf(*FDir);
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME"), oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", QFile::encodeName(FDir->path() + QStringLiteral("/home")));
    if (xdgSet) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir->path() + QStringLiteral("/config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(FDir->path() + QStringLiteral("/cache")));
    } else {
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
    const TVltLocations got = LocationsFor("/usr/bin");
    qputenv("HOME", oldHome);
    oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    oldCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldCache);

    const auto config = xdgSet ? root / "config" : root / "home" / ".config";
    const auto cache = xdgSet ? root / "cache" : root / "home" / ".cache";
    QCOMPARE(Q(got.IniFile), Q(config / "dizevidezo" / "Varnolt.ini"));
    QCOMPARE(Q(got.ScratchDir), Q(cache / "dizevidezo" / "Temp"));
    QCOMPARE(Q(got.SaveDir), Q(root / "home" / "Dizevidezo" / "Data"));
}

void VltPathsTest::portableLocations()
{
    const auto dir = PathOf(*FDir);
    const TVltLocations got = LocationsFor(dir);
    QCOMPARE(Q(got.IniFile), Q(dir / "Varnolt.ini"));
    QCOMPARE(Q(got.ScratchDir), Q(dir / "Temp"));
    QCOMPARE(Q(got.SaveDir), Q(dir / "Data"));
}

void VltPathsTest::runningProgramIsPortable()
{
    // The build folder can be written: the program runs there as a portable one.
    const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
    QCOMPARE(Q(ExeDir()), Q(exeDir));
    QCOMPARE(Q(GetIniFileName()), Q(exeDir / "Varnolt.ini"));
    QCOMPARE(Q(DefaultScratchDir()), Q(exeDir / "Temp"));
    QCOMPARE(Q(DefaultSaveDir()), Q(exeDir / "Data"));
}

QTEST_GUILESS_MAIN(VltPathsTest)
#include "VltPathsTest.moc"
