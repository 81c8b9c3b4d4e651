// SPDX-License-Identifier: MIT
// Where the program keeps its files: beside a portable executable, in the user's XDG folders for
// an installed one.
#include "VltPaths.h"
#include "TestSupport.h"

#include <QtTest>

using namespace Vlt;
using VltTest::PathOf;

namespace {

// Paths are compared as text, so a spelling that differs only by a trailing slash fails a
// QCOMPARE.
QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just every test function, so each
// row starts with an empty temporary folder and the HOME the process had. The _data() functions
// run before a row's folder exists, which is why the rows write "@" and the test bodies fill in
// the real path.
class VltPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void installedDir_data();
    void installedDir();
    void immutableFolderIsInstalled();
    void installedLocations_data();
    void installedLocations();
    void portableLocations();
    void browseStartDir_data();
    void browseStartDir();
    void runningProgramIsPortable();

private:
    std::optional<QTemporaryDir> FDir;
    QByteArray FOldHome;
};

void VltPathsTest::init()
{
    // emplace() destroys the previous row's QTemporaryDir, which deletes that folder, before
    // making a new one.
    FDir.emplace();
    QVERIFY(FDir->isValid());
    FOldHome = qgetenv("HOME");
}

void VltPathsTest::cleanup()
{
    // The environment belongs to the whole process, so a HOME left pointing into the temporary
    // folder would leak into the next row.
    qputenv("HOME", FOldHome);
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
    // A usr/bin further down the path must not match; only one that starts at the root counts.
    QTest::newRow("usr/bin below a writable folder") << QStringLiteral("@/usr/bin") << false;
    // The temporary path starts with a slash, so this becomes for example /usr/../tmp/abc. It
    // begins with /usr as text but leads out of it, so the ".." has to be resolved before the
    // folder is judged.
    QTest::newRow("out of /usr by ..") << QStringLiteral("/usr/..@") << false;
    // installedDir() writes "file" as a regular file, so no folder can exist below it.
    QTest::newRow("below a regular file") << QStringLiteral("@/file/bin") << true;
    QTest::newRow("missing folder") << QStringLiteral("@/missing") << true;
    // HOME is @/home: ~/.local is the user's own install prefix.
    QTest::newRow("~/.local/bin") << QStringLiteral("@/home/.local/bin") << true;
    QTest::newRow("~/.local/opt/bin") << QStringLiteral("@/home/.local/opt/bin") << true;
    // The prefix is matched by whole path components: .localx begins with the letters of .local
    // but is another folder.
    QTest::newRow("~/.localx/bin") << QStringLiteral("@/home/.localx/bin") << false;
    QTest::newRow("~/bin") << QStringLiteral("@/home/bin") << false;
    QTest::newRow("~/.local/../bin") << QStringLiteral("@/home/.local/../bin") << false;
}

void VltPathsTest::installedDir()
{
    QFETCH(QString, dir);
    QFETCH(bool, installed);
    const auto root = PathOf(*FDir);
    // A missing folder counts as installed, so the rows that expect false need their folders to
    // exist.
    std::filesystem::create_directories(root / "usr" / "bin");
    for (const char* folder : { "home/.local/bin", "home/.local/opt/bin", "home/.localx/bin", "home/bin" })
        std::filesystem::create_directories(root / folder);
    VltTest::WriteFile(root / "file", "x");
    // Set before the call because the ~/.local rows depend on HOME being this folder.
    qputenv("HOME", QFile::encodeName(FDir->path() + QStringLiteral("/home")));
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
    // A plain writable folder here counts as portable, so a true answer has to come from the
    // immutable flag.
    QVERIFY(IsInstalledDir(bin));
}

void VltPathsTest::installedLocations_data()
{
    QTest::addColumn<QString>("xdg"); // the value of both variables; "@" stands for the temporary folder
    QTest::addColumn<bool>("honoured");
    QTest::newRow("XDG folders set") << QStringLiteral("@/xdg") << true;
    QTest::newRow("XDG folders unset: below HOME") << QString() << false;
    QTest::newRow("XDG folders empty") << QStringLiteral("") << false;
    // The base-directory rules: a relative path is invalid and ignored.
    QTest::newRow("XDG folders relative") << QStringLiteral("xdg") << false;
    QTest::newRow("XDG folders ./relative") << QStringLiteral("./xdg") << false;
}

void VltPathsTest::installedLocations()
{
    QFETCH(QString, xdg);
    QFETCH(bool, honoured);
    const auto root = PathOf(*FDir);
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", QFile::encodeName(FDir->path() + QStringLiteral("/home")));
    xdg.replace(QLatin1Char('@'), FDir->path());
    // Null means unset, while an empty string goes to the other branch and sets both variables to
    // an empty value.
    if (xdg.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CACHE_HOME");
    } else {
        // With @/xdg this gives @/xdg/config and @/xdg/cache. An empty value is passed on as it
        // is, since adding the name would turn it into the absolute path /config.
        const auto below = [&xdg](const char* name) {
            return QFile::encodeName(xdg.isEmpty() ? xdg : xdg + QLatin1Char('/') + QLatin1String(name));
        };
        qputenv("XDG_CONFIG_HOME", below("config"));
        qputenv("XDG_CACHE_HOME", below("cache"));
    }
    const TVltLocations got = LocationsFor("/usr/bin");
    // Restored before the comparisons, because a failing QCOMPARE returns from the function at
    // once. A null old value means the variable was unset, so it is removed again rather than set
    // to empty.
    oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    oldCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldCache);

    const auto config = honoured ? root / "xdg" / "config" : root / "home" / ".config";
    const auto cache = honoured ? root / "xdg" / "cache" : root / "home" / ".cache";
    QCOMPARE(Q(got.IniFile), Q(config / "dizevidezo" / "Varnolt.ini"));
    QCOMPARE(Q(got.ScratchDir), Q(cache / "dizevidezo" / "Temp"));
    // The save folder is below HOME in every row, even where the XDG folders are honoured.
    QCOMPARE(Q(got.SaveDir), Q(root / "home" / "Dizevidezo" / "Data"));
}

void VltPathsTest::portableLocations()
{
    const auto dir = PathOf(*FDir);
    // The temporary folder is writable, so it counts as portable and the files sit directly in it,
    // with no dizevidezo level between.
    const TVltLocations got = LocationsFor(dir);
    QCOMPARE(Q(got.IniFile), Q(dir / "Varnolt.ini"));
    QCOMPARE(Q(got.ScratchDir), Q(dir / "Temp"));
    QCOMPARE(Q(got.SaveDir), Q(dir / "Data"));
}

void VltPathsTest::browseStartDir_data()
{
    // "@" stands for the temporary folder, with home/, home/out/ and the file home/file in it.
    QTest::addColumn<QString>("exeDir");
    QTest::addColumn<QString>("saveDir");
    QTest::addColumn<QString>("expected");
    // The output folder exists here too, yet the program's own folder wins.
    QTest::newRow("portable: its own folder")
        << QStringLiteral("@") << QStringLiteral("@/home/out") << QStringLiteral("@");
    QTest::newRow("installed: the output folder")
        << QStringLiteral("/usr/bin") << QStringLiteral("@/home/out") << QStringLiteral("@/home/out");
    // The result comes back without the trailing slash.
    QTest::newRow("installed: the output folder with a slash")
        << QStringLiteral("/usr/bin") << QStringLiteral("@/home/out/") << QStringLiteral("@/home/out");
    QTest::newRow("installed: output folder missing")
        << QStringLiteral("/usr/bin") << QStringLiteral("@/home/none") << QStringLiteral("@/home");
    QTest::newRow("installed: output folder a file")
        << QStringLiteral("/usr/bin") << QStringLiteral("@/home/file") << QStringLiteral("@/home");
    QTest::newRow("installed: box empty") << QStringLiteral("/usr/bin") << QString() << QStringLiteral("@/home");
    QTest::newRow("~/.local/bin: the output folder")
        << QStringLiteral("@/home/.local/bin") << QStringLiteral("@/home/out") << QStringLiteral("@/home/out");
}

void VltPathsTest::browseStartDir()
{
    QFETCH(QString, exeDir);
    QFETCH(QString, saveDir);
    QFETCH(QString, expected);
    const auto root = PathOf(*FDir);
    std::filesystem::create_directories(root / "home" / "out");
    // This folder exists and is writable, so the ~/.local/bin row gets the output folder only
    // because the place counts as installed.
    std::filesystem::create_directories(root / "home" / ".local" / "bin");
    VltTest::WriteFile(root / "home" / "file", "x");
    qputenv("HOME", QFile::encodeName(FDir->path() + QStringLiteral("/home")));
    // Pointers let the loop change the three variables themselves; a list of QString values would
    // hold copies.
    for (QString* text : { &exeDir, &saveDir, &expected })
        text->replace(QLatin1Char('@'), FDir->path());
    QCOMPARE(Q(BrowseStartDir(exeDir.toStdString(), saveDir.toStdString())), expected);
}

void VltPathsTest::runningProgramIsPortable()
{
    // The build folder can be written: the program runs there as a portable one.
    const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
    // These functions take no folder and work from the running executable, unlike LocationsFor()
    // above.
    QCOMPARE(Q(ExeDir()), Q(exeDir));
    QCOMPARE(Q(GetIniFileName()), Q(exeDir / "Varnolt.ini"));
    QCOMPARE(Q(DefaultScratchDir()), Q(exeDir / "Temp"));
    QCOMPARE(Q(DefaultSaveDir()), Q(exeDir / "Data"));
}

// The macro creates the QCoreApplication that applicationDirPath() needs, without requiring a
// display.
QTEST_GUILESS_MAIN(VltPathsTest)
#include "VltPathsTest.moc"
