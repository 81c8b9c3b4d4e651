// SPDX-License-Identifier: MIT
// The Debian packages as dpkg-buildpackage leaves them and as a user gets them: the source, binary
// and debug-symbol packages, what lintian says of them, a second build from the source package in
// another folder that must give the same .debs, then the binary package's files and both programs
// run from it extracted into a temporary root, as an installed copy (a folder the user cannot
// write, or ~/.local) and as a portable one, with HOME and the XDG folders in a temporary folder.
// `make package-test` builds the packages and runs this with DZ_PACKAGE_DIR naming their folder.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "TestXServer.h"
#include "VltDate.h"
#include "VltPaths.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

// The account an installed program is tried under when the test runs as root.
constexpr uid_t NobodyId = 65534;
const QString AppId = QStringLiteral(DZ_APP_ID);
const QString ClosePluginDir = QStringLiteral(DZ_CLOSE_PLUGIN_DIR);

struct TRun
{
    int Status = -1; // -1: did not start or did not end by itself
    QByteArray Out;
    QByteArray Err;
};

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Every file and folder below `root` with its size and modification time, to see that nothing
// was written there.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st
        {
        };
        ::lstat(entry.path().c_str(), &st);
        entries[entry.path().lexically_relative(root).string()] = std::to_string(st.st_size) + "@"
            + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
}

// One day of EUR/USD around 01:00, as the service writes it.
std::string DayArchive(double day)
{
    const std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n"
                             "EURUSD,20110103,005900,1.3341,1.3343,1.3340,1.3342\r\n"
                             "EURUSD,20110103,010000,1.3345,1.3347,1.3344,1.3346\r\n"
                             "EURUSD,20110103,010100,1.3346,1.3348,1.3345,1.3347\r\n";
    return VltTest::MakeZip({ { FormatDdMmYy(day) + ".txt", text } });
}
const std::string Jan3HourCsv = "EURUSD,20110103,010000,1.3345,1.3347,1.3344,1.3346\r\n";

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class VltPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void buildGivesThePackages();
    void secondBuildIsIdentical();
    void copyrightIsMachineReadable();
    void packageHoldsItsFiles();
    void dependenciesComeFromTheLibraries();
    void lintianFindsNothingAboveInfo();
    void desktopEntryAndMetainfoValidate();
    void manPagesRender_data();
    void manPagesRender();
    void manPageDocumentsEveryOption();
    void completionOffersValues_data();
    void completionOffersValues();
    void completionOffersEveryOption();
    void installedCliReadsXdgSettings_data();
    void installedCliReadsXdgSettings();
    void installedCliWithoutSettingsSaysSo();
    void installedWindowSavesOnCloseWhereCliReads();
    void installedBrowseOpensInViewUnderX_data();
    void installedBrowseOpensInViewUnderX();
    void portableCopyKeepsFilesBesideIt();

private:
    // Runs `program` as the test's user; `window` loads the plugin that presses 閉じる(X); `xdg`
    // is the value of XDG_CONFIG_HOME and XDG_CACHE_HOME less its last part ("" for unset, "@"
    // for the test's XDG folder); `display` an X server's, the offscreen platform without one.
    TRun Run(const std::filesystem::path& program, const QStringList& arguments,
        const QString& xdg = QStringLiteral("@"), bool window = false, const QString& display = {});
    // A run of the tool for 2011-01-03 against a loopback service that has the day.
    TRun FetchJan3(
        const std::filesystem::path& cli, const QStringList& arguments, const QString& xdg = QStringLiteral("@"));
    TRun RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {},
        const QString& workDir = {}, int timeoutMs = 240000);
    // The one file of the package folder whose name matches `pattern`.
    QString PackageFile(const QString& pattern);
    // Copies both programs into `dir`, owned by the user they run as.
    void CopyPrograms(const std::filesystem::path& dir);
    QStringList Complete(const QStringList& words);
    QStringList HelpOptions();
    // Makes a folder that belongs to the user the programs run as.
    void MakeUserDir(const std::filesystem::path& dir);
    std::filesystem::path ConfigDir(const QString& xdg) const
    {
        return xdg == QStringLiteral("@") ? FXdg / "config" : FHome / ".config";
    }
    std::filesystem::path CacheDir(const QString& xdg) const
    {
        return xdg == QStringLiteral("@") ? FXdg / "cache" : FHome / ".cache";
    }

    QString FPackageDir;
    QString FPackage; // the binary package
    QString FDebugPackage;
    QString FSourcePackage; // the .dsc
    QString FChanges;
    std::optional<QTemporaryDir> FRoot;
    std::filesystem::path FSys; // the extracted package
    std::filesystem::path FHome; // HOME, fresh for each test
    std::filesystem::path FXdg; // the XDG folders when they are set
    bool FAsNobody = false;
};

void VltPackageTest::initTestCase()
{
    FPackageDir = qEnvironmentVariable("DZ_PACKAGE_DIR");
    if (FPackageDir.isEmpty())
        QSKIP("DZ_PACKAGE_DIR names no folder of packages; `make package-test` builds them and runs this test");
    FPackage = PackageFile(QStringLiteral(R"(^dizevidezo_[^_]+_[a-z0-9]+\.deb$)"));
    FDebugPackage = PackageFile(QStringLiteral(R"(^dizevidezo-dbgsym_[^_]+_[a-z0-9]+\.deb$)"));
    FSourcePackage = PackageFile(QStringLiteral(R"(^dizevidezo_[^_]+\.dsc$)"));
    FChanges = PackageFile(QStringLiteral(R"(^dizevidezo_[^_]+_[a-z0-9]+\.changes$)"));
    QVERIFY2(!FPackage.isEmpty() && !FDebugPackage.isEmpty() && !FSourcePackage.isEmpty() && !FChanges.isEmpty(),
        qPrintable(QDir(FPackageDir).entryList(QDir::Files).join(QLatin1Char(' '))));
    FRoot.emplace();
    QVERIFY(FRoot->isValid());
    const auto root = VltTest::PathOf(*FRoot);
    QCOMPARE(::chmod(root.c_str(), 0755), 0);
    FSys = root / "sys";
    const TRun extract = RunTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), FPackage, Q(FSys) });
    QVERIFY2(extract.Status == 0, extract.Err.constData());

    // The programs' folder must be one the user cannot write: root can write anywhere, so the
    // programs run as nobody then; anyone else gets a folder without write permission.
    FAsNobody = ::geteuid() == 0;
    if (!FAsNobody)
        QCOMPARE(::chmod((FSys / "usr" / "bin").c_str(), 0555), 0);
    // The plugin that presses the window's Close button, where that user can read it.
    std::filesystem::create_directories(root / "plugins" / "generic");
    std::filesystem::copy(
        ClosePluginDir.toStdString() + "/libdzclose.so", root / "plugins" / "generic" / "libdzclose.so");
}

void VltPackageTest::cleanupTestCase()
{
    if (!FSys.empty() && !FAsNobody)
        ::chmod((FSys / "usr" / "bin").c_str(), 0755);
}

void VltPackageTest::init()
{
    const auto root = VltTest::PathOf(*FRoot);
    FHome = root / "home";
    FXdg = root / "xdg";
    std::filesystem::remove_all(FHome);
    std::filesystem::remove_all(FXdg);
    for (const auto& dir : { FHome, FXdg, FXdg / "config", FXdg / "cache", FXdg / "data", FXdg / "runtime" })
        MakeUserDir(dir);
    QCOMPARE(::chmod((FXdg / "runtime").c_str(), 0700), 0);
}

void VltPackageTest::MakeUserDir(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    if (FAsNobody)
        QCOMPARE(::chown(dir.c_str(), NobodyId, NobodyId), 0);
}

QString VltPackageTest::PackageFile(const QString& pattern)
{
    const QStringList files = QDir(FPackageDir).entryList(QDir::Files).filter(QRegularExpression(pattern));
    return files.size() == 1 ? FPackageDir + QLatin1Char('/') + files.front() : QString();
}

void VltPackageTest::CopyPrograms(const std::filesystem::path& dir)
{
    MakeUserDir(dir);
    for (const char* program : { "dizevidezo", "dizevidezo-cli" }) {
        std::filesystem::copy(FSys / "usr/bin" / program, dir / program);
        if (FAsNobody)
            QCOMPARE(::chown((dir / program).c_str(), NobodyId, NobodyId), 0);
    }
}

TRun VltPackageTest::RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
    const QString& workDir, int timeoutMs)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)
        || process.exitStatus() != QProcess::NormalExit)
        return { -1, {}, program.toUtf8() + " did not run: " + process.errorString().toUtf8() };
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

TRun VltPackageTest::Run(const std::filesystem::path& program, const QStringList& arguments, const QString& xdg,
    bool window, const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("QT_")))
            env.remove(key);
    env.insert(QStringLiteral("HOME"), Q(FHome));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Q(FXdg / "runtime"));
    if (!xdg.isEmpty()) {
        const QString base = xdg == QStringLiteral("@") ? Q(FXdg) : xdg;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    }
    env.remove(QStringLiteral("DISPLAY"));
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("DZ_BROWSE"), QStringLiteral("1"));
    }
    if (window) {
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), FRoot->path() + QStringLiteral("/plugins"));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("dzclose"));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Q(FHome));
    if (FAsNobody)
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                ::_exit(126);
        });
    process.start(Q(program), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

TRun VltPackageTest::FetchJan3(const std::filesystem::path& cli, const QStringList& arguments, const QString& xdg)
{
    VltTest::TTestHttpServer server;
    const double day = EncodeDate(2011, 1, 3);
    server.SetAnswer(VltTest::ArchivePath(day), { 200, DayArchive(day), {} });
    return Run(cli,
        QStringList { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"),
            QStringLiteral("2011-01-03"), QStringLiteral("--base-url"), QString::fromStdString(server.BaseUrl()) }
            + arguments,
        xdg);
}

// The completion's candidates for the command line `words`, the last word being completed.
QStringList VltPackageTest::Complete(const QStringList& words)
{
    const QString script = QStringLiteral(R"(source "$0" || exit 1
completion=$(complete -p dizevidezo-cli) || exit 1
completion=${completion#*-F }
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
"${completion%% *}" dizevidezo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}")");
    const TRun run = RunTool(QStringLiteral("bash"),
        QStringList { QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"), script,
            Q(FSys / "usr/share/bash-completion/completions/dizevidezo-cli") }
            + words);
    if (run.Status != 0)
        return { QStringLiteral("bash failed: ") + QString::fromUtf8(run.Err) };
    return QString::fromUtf8(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The options `dizevidezo-cli --help` lists, long forms.
QStringList VltPackageTest::HelpOptions()
{
    const TRun help = Run(FSys / "usr/bin/dizevidezo-cli", { QStringLiteral("--help") });
    QStringList options;
    const QRegularExpression option(
        QStringLiteral(R"(^\s+(?:-\w, )?(--[a-z][a-z-]*))"), QRegularExpression::MultilineOption);
    for (auto match = option.globalMatch(QString::fromUtf8(help.Out)); match.hasNext();)
        options << match.next().captured(1);
    options.removeDuplicates();
    return options;
}

void VltPackageTest::buildGivesThePackages()
{
    // The source package: its description, the tarball it names, and a build recipe inside.
    const QString dsc = QString::fromStdString(ReadFile(FSourcePackage.toStdString()));
    QVERIFY2(dsc.startsWith(QStringLiteral("Format: 3.0 (native)\n")), qPrintable(dsc));
    const QRegularExpression tarball(
        QStringLiteral(R"(^ [0-9a-f]{64} \d+ (dizevidezo_[^ ]+\.tar\.xz)$)"), QRegularExpression::MultilineOption);
    const auto match = tarball.match(dsc);
    QVERIFY2(match.hasMatch(), qPrintable(dsc));
    const TRun list = RunTool(
        QStringLiteral("tar"), { QStringLiteral("-tJf"), FPackageDir + QLatin1Char('/') + match.captured(1) });
    QCOMPARE(list.Status, 0);
    for (const char* file :
        { "debian/rules", "debian/control", "debian/changelog", "debian/copyright", "LICENSE", "CMakeLists.txt" })
        QVERIFY2(list.Out.contains("/" + QByteArray(file) + "\n"), file);
    QVERIFY(!list.Out.contains("/build/") && !list.Out.contains("/build-package/"));
    // The debug symbols: a file per program below the build ids.
    const TRun contents = RunTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-c"), FDebugPackage });
    QCOMPARE(contents.Status, 0);
    const QRegularExpression buildIdFile(QStringLiteral(R"(\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$)"),
        QRegularExpression::MultilineOption);
    int debugFiles = 0;
    for (auto found = buildIdFile.globalMatch(QString::fromUtf8(contents.Out)); found.hasNext(); found.next())
        ++debugFiles;
    QCOMPARE(debugFiles, 2);
    // The .changes lists all of them.
    const std::string changes = ReadFile(FChanges.toStdString());
    for (const QString& file : { FPackage, FDebugPackage, FSourcePackage })
        QVERIFY2(changes.find(QFileInfo(file).fileName().toStdString()) != std::string::npos, qPrintable(file));
    const TRun fields = RunTool(QStringLiteral("dpkg-deb"),
        { QStringLiteral("-f"), FPackage, QStringLiteral("Maintainer"), QStringLiteral("Recommends"),
            QStringLiteral("Description") });
    QCOMPARE(fields.Status, 0);
    QVERIFY2(fields.Out.contains("Recommends: bash-completion, fonts-ipafont-gothic\n"), fields.Out.constData());
    QVERIFY2(QRegularExpression(
                 QStringLiteral(R"(^Maintainer: [^<>\n]+ <[^<>@\s]+@[^<>\s]+>$)"), QRegularExpression::MultilineOption)
                 .match(QString::fromUtf8(fields.Out))
                 .hasMatch(),
        fields.Out.constData());
}

// A second build in another folder, from the source package alone, its files touched at another
// time and without the compiler cache: the .debs must come out the same byte for byte.
void VltPackageTest::secondBuildIsIdentical()
{
    const auto again = VltTest::PathOf(*FRoot) / "second-build" / "elsewhere";
    std::filesystem::create_directories(again);
    const TRun extract = RunTool(QStringLiteral("dpkg-source"),
        { QStringLiteral("--no-check"), QStringLiteral("-x"), FSourcePackage, Q(again / "source") });
    QVERIFY2(extract.Status == 0, (extract.Out + extract.Err).constData());
    const TRun touch = RunTool(QStringLiteral("find"),
        { Q(again / "source"), QStringLiteral("-exec"), QStringLiteral("touch"), QStringLiteral("-d"),
            QStringLiteral("@1700000000"), QStringLiteral("{}"), QStringLiteral("+") });
    QCOMPARE(touch.Status, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CCACHE_DISABLE"), QStringLiteral("1"));
    env.insert(QStringLiteral("DEB_BUILD_OPTIONS"), QStringLiteral("parallel=%1").arg(QThread::idealThreadCount()));
    QElapsedTimer clock;
    clock.start();
    const TRun build = RunTool(QStringLiteral("dpkg-buildpackage"),
        { QStringLiteral("-us"), QStringLiteral("-uc"), QStringLiteral("-b") }, env, Q(again / "source"), 1200000);
    QVERIFY2(build.Status == 0, (build.Out.right(3000) + build.Err.right(3000)).constData());
    qInfo("second build: %.0f s", clock.elapsed() / 1000.0);
    for (const QString& package : { FPackage, FDebugPackage }) {
        const auto other = again / QFileInfo(package).fileName().toStdString();
        QVERIFY2(std::filesystem::is_regular_file(other), other.c_str());
        if (ReadFile(other) != ReadFile(package.toStdString())) {
            const TRun diff = RunTool(QStringLiteral("sh"),
                { QStringLiteral("-c"),
                    QStringLiteral("cmp \"$0\" \"$1\"; dpkg-deb -c \"$0\" > /tmp/dz-a.list; dpkg-deb -c \"$1\" | diff "
                                   "/tmp/dz-a.list - | head -20"),
                    package, Q(other) });
            QFAIL(qPrintable(QStringLiteral("%1 differs: %2")
                                 .arg(QFileInfo(package).fileName(), QString::fromUtf8(diff.Out + diff.Err))));
        }
    }
}

void VltPackageTest::copyrightIsMachineReadable()
{
    // python3-debian's reader is strict about the format: fields, paragraphs, the licence texts.
    const QString script = QStringLiteral(R"(import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
files = c.find_files_paragraph("app/main.cpp")
print(c.header.upstream_name, files.license.synopsis, files.copyright)
print(" ".join(p.license.synopsis for p in c.all_files_paragraphs()))
)");
    // Debian's own interpreter, which has the module, whatever else comes first in PATH.
    const TRun run = RunTool(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"), script, Q(FSys / "usr/share/doc/dizevidezo/copyright") });
    QVERIFY2(run.Status == 0, run.Err.constData());
    QVERIFY2(run.Out.startsWith("Dizevidezo MIT 2026 the Dizevidezo developers\nMIT\n"), run.Out.constData());
}

void VltPackageTest::packageHoldsItsFiles()
{
    for (const char* file :
        { "usr/bin/dizevidezo", "usr/bin/dizevidezo-cli", "usr/share/applications/dizevidezo.desktop",
            "usr/share/icons/hicolor/scalable/apps/dizevidezo.svg", "usr/share/man/man1/dizevidezo.1.gz",
            "usr/share/man/man1/dizevidezo-cli.1.gz", "usr/share/bash-completion/completions/dizevidezo-cli",
            "usr/share/doc/dizevidezo/copyright", "usr/share/doc/dizevidezo/changelog.gz" })
        QVERIFY2(std::filesystem::is_regular_file(FSys / file), file);
    QVERIFY(std::filesystem::is_regular_file(FSys / "usr/share/metainfo" / (AppId.toStdString() + ".metainfo.xml")));
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString png
            = QStringLiteral("%1/usr/share/icons/hicolor/%2x%2/apps/dizevidezo.png").arg(Q(FSys)).arg(size);
        QImageReader reader(png);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
    }
}

void VltPackageTest::dependenciesComeFromTheLibraries()
{
    const TRun fields
        = RunTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-f"), FPackage, QStringLiteral("Depends") });
    QCOMPARE(fields.Status, 0);
    const QString depends = QString::fromUtf8(fields.Out);
    // Versioned entries are what dpkg-shlibdeps writes for each library the programs link.
    for (const char* library : { "libc6", "libqt6core6", "libqt6widgets6", "libcurl4", "libzip4", "libdeflate0" })
        QVERIFY2(depends.contains(QStringLiteral("%1 (>= ").arg(QLatin1String(library))), qPrintable(depends));
    QVERIFY2(depends.contains(QStringLiteral("libqt6svg6")), qPrintable(depends));
}

void VltPackageTest::lintianFindsNothingAboveInfo()
{
    // The .changes covers the source package, the binary package and its debug symbols.
    const TRun lintian = RunTool(QStringLiteral("lintian"),
        { QStringLiteral("--pedantic"), QStringLiteral("--display-info"), QStringLiteral("--fail-on"),
            QStringLiteral("error,warning"), QStringLiteral("--tag-display-limit"), QStringLiteral("0"), FChanges });
    QVERIFY2(lintian.Status == 0, (lintian.Out + lintian.Err).constData());
    const QRegularExpression aboveInfo(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
    QVERIFY2(!aboveInfo.match(QString::fromUtf8(lintian.Out)).hasMatch(), lintian.Out.constData());
}

void VltPackageTest::desktopEntryAndMetainfoValidate()
{
    const TRun desktop
        = RunTool(QStringLiteral("desktop-file-validate"), { Q(FSys / "usr/share/applications/dizevidezo.desktop") });
    QVERIFY2(desktop.Status == 0 && desktop.Out.isEmpty(), (desktop.Out + desktop.Err).constData());
    const TRun metainfo = RunTool(QStringLiteral("appstreamcli"),
        { QStringLiteral("validate"), QStringLiteral("--no-net"),
            Q(FSys / "usr/share/metainfo" / (AppId.toStdString() + ".metainfo.xml")) });
    QVERIFY2(metainfo.Status == 0, (metainfo.Out + metainfo.Err).constData());
}

void VltPackageTest::manPagesRender_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("header");
    QTest::newRow("dizevidezo(1)") << QStringLiteral("dizevidezo") << QStringLiteral("DIZEVIDEZO(1)");
    QTest::newRow("dizevidezo-cli(1)") << QStringLiteral("dizevidezo-cli") << QStringLiteral("DIZEVIDEZO-CLI(1)");
}

void VltPackageTest::manPagesRender()
{
    QFETCH(QString, page);
    QFETCH(QString, header);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const TRun man = RunTool(QStringLiteral("man"),
        { QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
            Q(FSys / "usr/share/man/man1") + QLatin1Char('/') + page + QStringLiteral(".1.gz") },
        env);
    QVERIFY2(man.Status == 0 && man.Err.isEmpty(), man.Err.constData());
    const QString text = QString::fromUtf8(man.Out);
    QVERIFY2(text.startsWith(header), qPrintable(text.left(200)));
    for (const QString& section : { QStringLiteral("\nNAME\n"), QStringLiteral("\nSYNOPSIS\n"),
             QStringLiteral("\nDESCRIPTION\n"), QStringLiteral("\nFILES\n"), QStringLiteral("\nSEE ALSO\n") })
        QVERIFY2(text.contains(section), qPrintable(section));
    QVERIFY(text.contains(QStringLiteral("dizevidezo/Varnolt.ini")));
    // No word is broken at a line's end: command names stay whole.
    const QRegularExpression broken(QStringLiteral("\\w[\u2010-]\\n"));
    QVERIFY2(!broken.match(text).hasMatch(), qPrintable(broken.match(text).captured()));
    QVERIFY(!text.contains(QStringLiteral("dizev\u2010")));
}

void VltPackageTest::manPageDocumentsEveryOption()
{
    const QStringList options = HelpOptions();
    QVERIFY(options.contains(QStringLiteral("--timeframe")) && options.contains(QStringLiteral("--help")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
    const TRun man = RunTool(QStringLiteral("man"),
        { QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
            Q(FSys / "usr/share/man/man1/dizevidezo-cli.1.gz") },
        env);
    QCOMPARE(man.Status, 0);
    const QString text = QString::fromUtf8(man.Out);
    const QString synopsis
        = text.section(QStringLiteral("\nSYNOPSIS\n"), 1).section(QStringLiteral("\nDESCRIPTION\n"), 0, 0);
    QVERIFY2(synopsis.contains(QStringLiteral("dizevidezo-cli --from YYYY-MM-DD --to YYYY-MM-DD [options]"))
            && synopsis.contains(
                QStringLiteral("dizevidezo-cli --update --from YYYY-MM-DD [--to YYYY-MM-DD] [options]")),
        qPrintable(synopsis));
    // Each option heads an entry of its own: at the start of a line, perhaps after its short form.
    for (const QString& option : options) {
        const QRegularExpression entry(QStringLiteral(R"(^\s+(?:-\S+, )*)") + QRegularExpression::escape(option)
                + QStringLiteral(R"((?=[\s,=]|$))"),
            QRegularExpression::MultilineOption);
        QVERIFY2(entry.match(text).hasMatch(), qPrintable(option));
    }
}

void VltPackageTest::completionOffersValues_data()
{
    QStringList timeframes = VltTest::Strings({ "1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d" });
    for (const std::string_view name : ChartNames)
        timeframes << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QStringList pairsAfterEurUsd;
    for (const std::string_view code : PairCodes)
        if (code.starts_with("USD"))
            pairsAfterEurUsd << QStringLiteral("EURUSD,")
                    + QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));

    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("--timeframe") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"),
        QString() } << timeframes;
    QTest::newRow("--timeframe=") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"),
        QStringLiteral("=") } << timeframes;
    QTest::newRow("--timeframe 1") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"),
        QStringLiteral("1") } << timeframes.filter(QRegularExpression(QStringLiteral("^1")));
    QTest::newRow("--pairs after a comma") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--pairs"),
        QStringLiteral("EURUSD,USD") } << pairsAfterEurUsd;
    QStringList eur;
    for (const std::string_view code : PairCodes)
        if (code.starts_with("EUR"))
            eur << QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
    // The tool takes a pair in any case; the completion offers the codes as the tool prints them.
    QTest::newRow("--pairs eur") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--pairs"),
        QStringLiteral("eur") } << eur;
    QStringList afterEurusd;
    for (const QString& pair : pairsAfterEurUsd)
        afterEurusd << QStringLiteral("eurusd,") + pair.section(QLatin1Char(','), 1);
    QTest::newRow("--pairs eurusd,Usd") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--pairs"),
        QStringLiteral("eurusd,Usd") } << afterEurusd;
    QTest::newRow("--pairs AL") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--pairs"),
        QStringLiteral("AL") } << QStringList { QStringLiteral("all") };
    QTest::newRow("--bars") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--from"),
        QStringLiteral("2011-01-03"), QStringLiteral("--bars"), QString() }
                            << VltTest::Strings({ "thin", "ohlc" });
}

void VltPackageTest::completionOffersValues()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    QCOMPARE(Sorted(Complete(words)), Sorted(expected));
}

void VltPackageTest::completionOffersEveryOption()
{
    const QStringList offered = Complete({ QStringLiteral("dizevidezo-cli"), QStringLiteral("--") });
    const QStringList options = HelpOptions();
    QVERIFY(!options.isEmpty());
    for (const QString& option : options)
        QVERIFY2(
            offered.contains(option), qPrintable(option + QStringLiteral(" not in ") + offered.join(QLatin1Char(' '))));
}

void VltPackageTest::installedCliReadsXdgSettings_data()
{
    QTest::addColumn<QString>("bin"); // the programs' folder below the extracted package or HOME
    QTest::addColumn<QString>("xdg"); // see Run()
    QTest::newRow("/usr/bin, XDG_CONFIG_HOME and XDG_CACHE_HOME set")
        << QStringLiteral("usr/bin") << QStringLiteral("@");
    QTest::newRow("/usr/bin, unset: ~/.config and ~/.cache") << QStringLiteral("usr/bin") << QString();
    QTest::newRow("/usr/bin, relative: ignored") << QStringLiteral("usr/bin") << QStringLiteral("relative");
    QTest::newRow("~/.local/bin, XDG folders set") << QStringLiteral("~/.local/bin") << QStringLiteral("@");
    QTest::newRow("~/.local/bin, unset") << QStringLiteral("~/.local/bin") << QString();
}

void VltPackageTest::installedCliReadsXdgSettings()
{
    QFETCH(QString, bin);
    QFETCH(QString, xdg);
    auto binDir = FSys / bin.toStdString();
    if (bin.startsWith(QLatin1Char('~'))) {
        // A copy the user installed below ~/.local: a folder they can write, installed all the same.
        binDir = FHome / bin.mid(2).toStdString();
        MakeUserDir(FHome / ".local");
        CopyPrograms(binDir);
    }
    // Relative values are taken from the working folder, HOME: whatever they name stays empty.
    MakeUserDir(FHome / "relative");
    const auto settings = ConfigDir(xdg) / "dizevidezo" / "Varnolt.ini";
    MakeUserDir(settings.parent_path());
    WriteFile(settings, "[Env]\nEUR/USD=1\nChart=4\n");
    const auto before = Snapshot(FSys);
    const auto beforeBin = Snapshot(binDir);
    const auto cli = binDir / "dizevidezo-cli";

    const TRun help = Run(cli, { QStringLiteral("--help") }, xdg);
    QCOMPARE(help.Status, 0);
    QVERIFY2(help.Out.contains(settings.string()), help.Out.constData());

    const TRun run = FetchJan3(cli, {}, xdg);
    QVERIFY2(run.Status == 0, run.Err.constData());
    // The pairs and the timeframe of the settings; the output folder is the installed default.
    const auto data = FHome / "Dizevidezo" / "Data";
    QCOMPARE(ReadFile(data / "1時間足" / "EURUSD.csv"), Jan3HourCsv);
    QVERIFY(std::filesystem::is_regular_file(data / "Zip" / "030111.zip"));
    // The run's scratch folder was in the cache folder and is gone.
    const auto scratch = CacheDir(xdg) / "dizevidezo" / "Temp";
    QVERIFY(std::filesystem::is_directory(scratch));
    QVERIFY(std::filesystem::is_empty(scratch));
    QCOMPARE(ReadFile(settings), std::string("[Env]\nEUR/USD=1\nChart=4\n"));
    QVERIFY(Snapshot(FSys) == before);
    QVERIFY(Snapshot(binDir) == beforeBin);
    QVERIFY(std::filesystem::is_empty(FHome / "relative"));
}

// A first run of the installed tool, before the window ever saved: the message says there is no
// settings file and how to name the pairs.
void VltPackageTest::installedCliWithoutSettingsSaysSo()
{
    const TRun cli = Run(FSys / "usr/bin/dizevidezo-cli",
        { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"),
            QStringLiteral("2011-01-03") });
    QCOMPARE(cli.Status, 2);
    const std::string settings = (FXdg / "config" / "dizevidezo" / "Varnolt.ini").string();
    QVERIFY2(cli.Err.contains(QByteArray("no settings file ") + settings.c_str()), cli.Err.constData());
    QVERIFY2(cli.Err.contains("--pairs EURUSD"), cli.Err.constData());
    QVERIFY(!std::filesystem::exists(settings));
    QVERIFY(!std::filesystem::exists(FHome / "Dizevidezo"));
}

void VltPackageTest::installedWindowSavesOnCloseWhereCliReads()
{
    const auto before = Snapshot(FSys);
    const TRun window = Run(FSys / "usr/bin/dizevidezo", {}, QStringLiteral("@"), true);
    QVERIFY2(window.Status == 0, window.Err.constData());
    const auto settings = FXdg / "config" / "dizevidezo" / "Varnolt.ini";
    const std::string ini = ReadFile(settings);
    QVERIFY2(ini.starts_with("[Env]\nAUD/JPY=0\n"), ini.c_str());
    QVERIFY2(ini.ends_with("URL=" + std::string(DefaultDataPageUrl)
                 + "\nSaveDir=" + (FHome / "Dizevidezo" / "Data").string() + "\nChart=0\n"),
        ini.c_str());
    QVERIFY(Snapshot(FSys) == before);

    // The tool takes its defaults from the file the window wrote: no pair is checked there.
    const TRun cli = Run(FSys / "usr/bin/dizevidezo-cli",
        { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"),
            QStringLiteral("2011-01-03") });
    QCOMPARE(cli.Status, 2);
    QVERIFY2(cli.Err.contains(settings.string()), cli.Err.constData());
}

void VltPackageTest::installedBrowseOpensInViewUnderX_data()
{
    QTest::addColumn<bool>("outputFolderExists");
    QTest::newRow("the output folder in the box") << true;
    QTest::newRow("no output folder: home") << false;
}

// 参照(R)... of the installed window on a real X server: the dialog opens on the output folder in
// the box, or on the home folder when that does not exist, never on /usr/bin; and that folder's
// row is in sight, deep as it is.
void VltPackageTest::installedBrowseOpensInViewUnderX()
{
    QFETCH(bool, outputFolderExists);
    VltTest::TXServer server;
    QVERIFY2(!server.Display().isEmpty(), qPrintable(server.Error()));
    // Deep and last among many siblings: out of sight unless the tree scrolls to it.
    auto out = FHome;
    for (const char* part : { "a", "b", "c", "d", "e" }) {
        for (int i = 0; i < 30; ++i)
            MakeUserDir(out / QString::asprintf("%s%02d", part, i).toStdString());
        out /= QString::asprintf("%s%02d", part, 29).toStdString();
    }
    if (!outputFolderExists) {
        std::filesystem::remove_all(out);
        out = out.parent_path() / "missing";
    }
    const auto settings = FXdg / "config" / "dizevidezo" / "Varnolt.ini";
    MakeUserDir(settings.parent_path());
    WriteFile(settings, "[Env]\nEUR/USD=1\nSaveDir=" + out.string() + "\nChart=4\n");
    const TRun window = Run(FSys / "usr/bin/dizevidezo", {}, QStringLiteral("@"), true, server.Display());
    QVERIFY2(window.Status == 0, (window.Out + window.Err).constData());
    const std::string expected = outputFolderExists ? out.string() : FHome.string();
    QCOMPARE(QString::fromUtf8(window.Out).trimmed(),
        QStringLiteral("dzbrowse: %1 in-view").arg(QString::fromStdString(expected)));
}

void VltPackageTest::portableCopyKeepsFilesBesideIt()
{
    const auto portable = FHome / "portable";
    CopyPrograms(portable);

    const TRun window = Run(portable / "dizevidezo", {}, QStringLiteral("@"), true);
    QVERIFY2(window.Status == 0, window.Err.constData());
    QVERIFY(ReadFile(portable / "Varnolt.ini").ends_with("\nSaveDir=" + (portable / "Data").string() + "\nChart=0\n"));

    const TRun help = Run(portable / "dizevidezo-cli", { QStringLiteral("--help") });
    QVERIFY(help.Out.contains((portable / "Varnolt.ini").string()));
    const TRun run = FetchJan3(portable / "dizevidezo-cli",
        { QStringLiteral("--pairs"), QStringLiteral("EURUSD"), QStringLiteral("--timeframe"), QStringLiteral("1h") });
    QVERIFY2(run.Status == 0, run.Err.constData());
    QCOMPARE(ReadFile(portable / "Data" / "1時間足" / "EURUSD.csv"), Jan3HourCsv);
    QVERIFY(std::filesystem::is_directory(portable / "Temp"));
    // Nothing in the user's folders.
    QVERIFY(!std::filesystem::exists(FXdg / "config" / "dizevidezo"));
    QVERIFY(!std::filesystem::exists(FXdg / "cache" / "dizevidezo"));
    QVERIFY(!std::filesystem::exists(FHome / "Dizevidezo"));
}

QTEST_GUILESS_MAIN(VltPackageTest)
#include "VltPackageTest.moc"
